// The builder's boards: the board panel over a store of the builder's own, shown from the
// solver's side, and the line of moves in pairs with its first move marked.
import { Box, Group, Text } from "@mantine/core";
import { parseUci } from "chessops/util";
import { isNormal } from "chessops/types";
import { makeSquare } from "chessops/util";
import { useMemo } from "react";
import { defaultTree } from "../../chess/tree";
import { createTreeStore, type TreeStore } from "../../state/gameStore";
import { BoardPanel } from "../board/BoardPanel";
import { movePairs, solverSide } from "./builder";

/** A store of the position alone, turned to `orientation`, with a green arrow for `arrow`. */
export function positionStore(fen: string, orientation = solverSide(fen), arrow?: string): TreeStore {
  const tree = defaultTree(fen);
  tree.headers.orientation = orientation;
  const move = arrow ? parseUci(arrow) : undefined;
  if (move && isNormal(move))
    tree.root.shapes = [{ orig: makeSquare(move.from), dest: makeSquare(move.to), brush: "green" }];
  return createTreeStore(undefined, tree);
}

/** A board of the position that cannot be moved, with an arrow for a line's first move. */
export function StillBoard({ tabId, fen, arrow }: { tabId: string; fen: string; arrow?: string }) {
  const store = useMemo(() => positionStore(fen, solverSide(fen), arrow), [fen, arrow]);
  return (
    <Box maw={480} style={{ flex: "1 1 360px" }}>
      <BoardPanel tabId={tabId} store={store} viewOnly disableVariations />
    </Box>
  );
}

/** The line in move pairs; the first move (the opponent's) is bold in `colour`. */
export function LineText({ fen, sans, colour }: { fen: string; sans: readonly string[]; colour: string }) {
  const pairs = movePairs(fen, sans);
  let index = 0;
  const move = (san: string | undefined) => {
    if (san === undefined) return null;
    const first = index++ === 0;
    return (
      <Text component="span" fw={first ? 700 : 400} c={first ? colour : undefined} data-first={first || undefined}>
        {san}
      </Text>
    );
  };
  return (
    <Group gap="xs" data-testid="builder-line">
      {pairs.map((pair) => (
        <Text key={pair.number} component="span" size="sm">
          {pair.number}
          {pair.white === undefined ? "..." : "."} {move(pair.white)} {move(pair.black)}
        </Text>
      ))}
    </Group>
  );
}
