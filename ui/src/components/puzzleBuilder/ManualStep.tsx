// The line played by hand on a board: the opponent's move first, then the solution.
import { ActionIcon, Alert, Box, Button, Group, Stack, Text, Title, Tooltip } from "@mantine/core";
import { IconArrowBackUp, IconTrash } from "@tabler/icons-react";
import { useMemo } from "react";
import { useStore } from "zustand";
import { mainlineNodes, mainlineUciMoves } from "../../chess/tree";
import { BoardPanel } from "../board/BoardPanel";
import { MIN_LINE_MOVES, sideToMove } from "./builder";
import { LineText, positionStore } from "./PuzzleBoards";

export function ManualStep({
  tabId,
  fen,
  onBack,
  onConfirm,
}: {
  tabId: string;
  fen: string;
  onBack: () => void;
  onConfirm: (line: string[]) => void;
}) {
  // Each opening of the step starts with no moves.
  const store = useMemo(() => positionStore(fen), [fen]);
  const root = useStore(store, (s) => s.root);
  const nodes = useMemo(() => mainlineNodes(root).slice(1), [root]);
  const line = useMemo(() => mainlineUciMoves(root, false), [root]);
  const sans = nodes.map(({ node }) => node.san ?? "");
  const toMove = sideToMove(nodes.at(-1)?.node.fen ?? fen);
  const enough = line.length >= MIN_LINE_MOVES;

  const undo = () => {
    const game = store.getState();
    game.deleteMove(nodes.at(-1)!.path);
    game.goToEnd();
  };
  const clear = () => store.getState().setFen(fen);

  return (
    <Group align="flex-start" wrap="wrap" gap="lg">
      <Box maw={480} style={{ flex: "1 1 360px" }}>
        <BoardPanel tabId={tabId} store={store} disableVariations />
      </Box>
      <Stack style={{ flex: "1 1 300px" }} maw={480} data-testid="builder-manual">
        <Title order={4}>Enter Solution Moves</Title>
        <Text size="sm">{toMove === "white" ? "White" : "Black"} to move</Text>
        <Alert color="blue">
          Play the opponent&apos;s move first, then the moves that form the solution. The puzzle plays the first move
          for the opponent; the second move is the one the solver needs to find.
        </Alert>
        {line.length === 0 ? (
          <Text size="sm" c="dimmed">
            Make moves on the board to build the solution
          </Text>
        ) : (
          <LineText fen={fen} sans={sans} colour="blue" />
        )}
        <Group gap="xs">
          <Tooltip label="Undo last move">
            <ActionIcon variant="default" aria-label="Undo last move" disabled={line.length === 0} onClick={undo}>
              <IconArrowBackUp size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Clear all moves">
            <ActionIcon variant="default" aria-label="Clear all moves" disabled={line.length === 0} onClick={clear}>
              <IconTrash size={16} />
            </ActionIcon>
          </Tooltip>
        </Group>
        {!enough && (
          <Alert color="yellow">
            Enter at least {MIN_LINE_MOVES} moves to create a puzzle solution: the opponent&apos;s move and the answer
            to find.
          </Alert>
        )}
        <Group justify="space-between">
          <Button variant="default" onClick={onBack}>
            Back
          </Button>
          <Button disabled={!enough} onClick={() => onConfirm(line)}>
            Confirm Solution ({line.length} moves)
          </Button>
        </Group>
      </Stack>
    </Group>
  );
}
