// A small board of the searched pattern: its pieces move freely, leave it when dragged off,
// and come from a palette of both sides' pieces.
import { Box, Group, Stack } from "@mantine/core";
import type { Api } from "chessground/api";
import type { Config } from "chessground/config";
import type { Role } from "chessops/types";
import { useAtomValue } from "jotai";
import { useMemo, useRef } from "react";
import { withPlacement } from "../board/boardRules";
import { ChessboardView } from "../board/ChessboardView";
import { boardImageAtom } from "../../state/settings";
import classes from "./DatabasePanel.module.css";

const ROLES: Role[] = ["king", "queen", "rook", "bishop", "knight", "pawn"];

export function PatternBoard({ fen, setFen }: { fen: string; setFen: (fen: string) => void }) {
  const boardImage = useAtomValue(boardImageAtom);
  const api = useRef<Api | null>(null);
  const latest = useRef({ fen, setFen });
  latest.current = { fen, setFen };

  const config = useMemo<Config>(
    () => ({
      fen: fen.split(" ")[0],
      coordinates: false,
      movable: { free: true, color: "both" },
      draggable: { deleteOnDropOff: true },
      premovable: { enabled: false },
      drawable: { enabled: false },
      highlight: { lastMove: false, check: false },
      animation: { enabled: false },
      events: {
        change: () => {
          const board = api.current;
          if (board) latest.current.setFen(withPlacement(latest.current.fen, board.getFen()));
        },
      },
    }),
    [fen],
  );

  const palette = (color: "white" | "black") => (
    <Group gap={2} justify="center">
      {ROLES.map((role) => (
        <div
          key={role}
          className={`${classes.palettePiece} ${color} ${role}`}
          data-palette={`${color}-${role}`}
          onMouseDown={(e) => api.current?.dragNewPiece({ color, role }, e.nativeEvent, true)}
          onTouchStart={(e) => api.current?.dragNewPiece({ color, role }, e.nativeEvent, true)}
        />
      ))}
    </Group>
  );

  return (
    <Stack gap={4} maw={260} data-pattern-board>
      {palette("black")}
      <Box>
        <ChessboardView config={config} boardImage={boardImage} onReady={(board) => (api.current = board)} />
      </Box>
      {palette("white")}
    </Stack>
  );
}
