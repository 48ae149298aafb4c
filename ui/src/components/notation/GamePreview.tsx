// A read-only look at a game of a list: its opening, a small board stepped by the mouse wheel,
// and the notation with its controls. Its store is its own and never stored.
import { Box, Stack, Text } from "@mantine/core";
import { Chessground } from "chessground";
import type { Api } from "chessground/api";
import "chessground/assets/chessground.base.css";
import "chessground/assets/chessground.cburnett.css";
import { useEffect, useRef, useState } from "react";
import { parsePgn } from "../../chess/pgn";
import { type GameHeaders, type GameTree, nodeAtPath } from "../../chess/tree";
import { createTreeStore, TreeStoreContext, useTreeStore } from "../../state/gameStore";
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

function PreviewBoard({ orientation }: { orientation: "white" | "black" }) {
  const element = useRef<HTMLDivElement>(null);
  const board = useRef<Api | null>(null);
  const fen = useTreeStore((s) => nodeAtPath(s.root, s.position).fen);
  const { goToNext, goToPrevious } = useTreeOperations();
  useEffect(() => {
    if (!element.current) return;
    board.current = Chessground(element.current, { viewOnly: true, coordinates: false, orientation });
    return () => board.current?.destroy();
  }, [orientation]);
  useEffect(() => board.current?.set({ fen }), [fen]);
  return (
    <Box style={{ width: "100%", aspectRatio: "1" }} onWheel={(e) => (e.deltaY > 0 ? goToNext() : goToPrevious())}>
      <div ref={element} style={{ width: "100%", height: "100%" }} />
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
