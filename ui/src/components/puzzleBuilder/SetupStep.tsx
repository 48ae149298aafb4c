// The builder's first step: the position setup editor, with its errors, warnings, palette and
// side to move; the step goes on once the editor finds the position usable.
import { Button, Stack } from "@mantine/core";
import { useState } from "react";
import { PositionSetupEditor } from "../editor/PositionSetupEditor";
import { isUsablePosition } from "./builder";

export function SetupStep({
  fen,
  onFen,
  onContinue,
}: {
  fen: string;
  onFen: (fen: string) => void;
  onContinue: () => void;
}) {
  const [usable, setUsable] = useState(() => isUsablePosition(fen));
  return (
    <Stack maw={960}>
      <PositionSetupEditor fen={fen} onFenChange={onFen} onUsableChange={setUsable} />
      <Button disabled={!usable} onClick={onContinue} style={{ alignSelf: "flex-start" }}>
        Continue to Solution →
      </Button>
    </Stack>
  );
}
