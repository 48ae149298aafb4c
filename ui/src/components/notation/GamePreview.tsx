// A read-only look at a game of a list: its opening, a small board stepped by the mouse wheel,
// and the notation with its controls. Its store is its own and never stored.
import { Box, Stack, Text } from "@mantine/core";
import type { Config } from "chessground/config";
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useState } from "react";
import { parsePgn } from "../../chess/pgn";
import { type GameHeaders, type GameTree, nodeAtPath } from "../../chess/tree";
import { boardImageAtom } from "../../state/settings";
import { createTreeStore, TreeStoreContext, useTreeStore } from "../../state/gameStore";
import { ChessboardView } from "../board/ChessboardView";
import { useOpeningName } from "./useOpeningName";
import { GameNotation } from "./GameNotation";
import { MoveControls } from "./MoveControls";
import { useTreeOperations } from "./treeOperations";

const parsed = new Map<string, Promise<GameTree>>();

/** One parse per (PGN, FEN): a list shows the same games again and again. */
function parsedGame(pgn: string, fen: string): Promise<GameTree> {
  const key = `${fen}\n${pgn}`;
  let game = parsed.get(key);
  if (!game) {
    game = parsePgn(pgn, fen);
    parsed.set(key, game);
    game.catch(() => parsed.delete(key));
  }
  return game;
}

// The boards' renderer of the board panel, so the preview wears the chosen pieces and board.
function PreviewBoard({ orientation }: { orientation: "white" | "black" }) {
  const boardImage = useAtomValue(boardImageAtom);
  const fen = useTreeStore((s) => nodeAtPath(s.root, s.position).fen);
  const { goToNext, goToPrevious } = useTreeOperations();
  const config = useMemo((): Config => ({ fen, viewOnly: true, coordinates: false, orientation }), [fen, orientation]);
  return (
    <Box style={{ width: "100%" }} onWheel={(e) => (e.deltaY > 0 ? goToNext() : goToPrevious())}>
      <ChessboardView config={config} boardImage={boardImage} />
    </Box>
  );
}

function OpeningLine() {
  const name = useOpeningName();
  return <Text fw={600}>{name || "\u00a0"}</Text>;
}

export function GamePreview({
  pgn,
  headers,
  hideControls = false,
  showOpening = false,
}: {
  pgn: string;
  headers: Pick<GameHeaders, "fen"> & Partial<GameHeaders>;
  hideControls?: boolean;
  showOpening?: boolean;
}) {
  const [store] = useState(() => createTreeStore());
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    parsedGame(pgn, headers.fen)
      .then((tree) => live && store.getState().setState({ ...tree, position: [] }))
      .catch((e) => live && setFailed(String(e)));
    return () => {
      live = false;
    };
  }, [pgn, headers.fen, store]);
  if (failed) return <Text c="red">{failed}</Text>;
  return (
    <TreeStoreContext.Provider value={store}>
      <Stack gap="xs" data-game-preview>
        {showOpening && <OpeningLine />}
        <PreviewBoard orientation={headers.orientation ?? "white"} />
        {!hideControls && (
          <>
            <Box h="12rem">
              <GameNotation readOnly />
            </Box>
            <MoveControls />
          </>
        )}
      </Stack>
    </TreeStoreContext.Provider>
  );
}
