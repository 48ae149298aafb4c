import { TextInput } from "@mantine/core";
import { useState } from "react";
import type { NormalMove } from "chessops/types";
import { parseTypedMove } from "../../chess/tree";

/** A field for typing a move (SAN or UCI) in the current position; Enter plays it. */
export function MoveInput({ fen, onMove }: { fen: string; onMove: (move: NormalMove) => void }) {
  const [text, setText] = useState("");
  const [invalid, setInvalid] = useState(false);
  return (
    <TextInput
      size="xs"
      placeholder="Enter move"
      aria-label="Enter move"
      value={text}
      error={invalid ? "Invalid move" : undefined}
      onChange={(e) => {
        setText(e.currentTarget.value);
        setInvalid(false);
      }}
      onKeyDown={(e) => {
        if (e.key !== "Enter") return;
        const move = parseTypedMove(text.trim(), fen);
        if (!move) return setInvalid(true);
        onMove(move);
        setText("");
      }}
    />
  );
}
