// The builder's first step: the position editor beside a board in editing mode.
import { Alert, Box, Button, Group, Stack } from "@mantine/core";
import { useEffect, useMemo, useRef } from "react";
import { useStore } from "zustand";
import { TreeStoreContext } from "../../state/gameStore";
import { BoardPanel } from "../board/BoardPanel";
import { PositionEditor } from "../editor/PositionEditor";
import { isUsablePosition } from "./builder";
import { positionStore } from "./PuzzleBoards";

export function SetupStep({
  tabId,
  fen,
  onFen,
  onContinue,
}: {
  tabId: string;
  fen: string;
  onFen: (fen: string) => void;
  onContinue: () => void;
}) {
  // The editor's own store, from the position it opens with.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const store = useMemo(() => positionStore(fen, "white"), []);
  const current = useStore(store, (s) => s.root.fen);
  const board = useRef<HTMLElement | null>(null);
  useEffect(() => onFen(current), [current, onFen]);
  const usable = isUsablePosition(current);

  return (
    <TreeStoreContext.Provider value={store}>
      <Group align="flex-start" wrap="wrap" gap="lg">
        <Box maw={480} style={{ flex: "1 1 360px" }}>
          <BoardPanel
            tabId={tabId}
            store={store}
            editingMode
            toggleEditingMode={() => {}}
            boardRef={(element) => (board.current = element)}
          />
        </Box>
        <Stack style={{ flex: "1 1 300px" }} maw={480}>
          <PositionEditor boardElement={() => board.current} />
          {usable ? (
            <Alert color="green" title="Position is valid">
              The position is ready for puzzle creation. Proceed to set up the solution.
            </Alert>
          ) : (
            <Alert color="red" title="Position errors">
              This position cannot start a puzzle: it must be legal, with one king each, and the side to move must have
              a move (no checkmate or stalemate).
            </Alert>
          )}
          <Button disabled={!usable} onClick={onContinue}>
            Continue to Solution →
          </Button>
        </Stack>
      </Group>
    </TreeStoreContext.Provider>
  );
}
