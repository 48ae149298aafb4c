// A tab of kind "puzzles": first the choice of a puzzle database, then the board on the left,
// the controls top right and the session strip above the moves bottom right.
import { Box, Stack } from "@mantine/core";
import { getDefaultStore, useAtom, useAtomValue } from "jotai";
import { type ReactNode, useContext, useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import type { PuzzleDatabaseInfo } from "../../bindings";
import { defaultTree } from "../../chess/tree";
import { useTiles, type Tile } from "../../pages/AnalysisTab";
import { TreeStoreContext } from "../../state/gameStore";
import { listPuzzleDatabases, puzzleListVersionAtom, ratingWindowAtom } from "../../state/puzzles";
import type { TabRecord } from "../../state/records";
import { puzzleDbAtom } from "../../state/settings";
import { createTab, isActiveTabAtom, tabFamily } from "../../state/tabs";
import { GameNotation } from "../notation/GameNotation";
import { MoveControls, useNotationBindings } from "../notation/MoveControls";
import { PuzzleBoard } from "./PuzzleBoard";
import { PuzzleControls, SessionStrip } from "./PuzzleControls";
import { PuzzleDatabasePanel } from "./PuzzleDatabasePanel";
import { sanLine, solverSide } from "./puzzleMoves";
import { usePuzzleTrainer } from "./usePuzzleTrainer";

/** Whether a puzzles tab chooses its database or solves; "select" when it opens. */
export const puzzleViewFamily = tabFamily<"select" | "solve">("select");

export function PuzzlesTab({ tab }: { tab: TabRecord }) {
  const { t } = useTranslation();
  const tiles = useTiles(tab.value);
  const store = useContext(TreeStoreContext)!;
  const [view, setView] = useAtom(puzzleViewFamily(tab.value));
  const [dbPath, setDbPath] = useAtom(puzzleDbAtom);
  const version = useAtomValue(puzzleListVersionAtom);
  const active = useAtomValue(isActiveTabAtom(tab.value));
  const [db, setDb] = useState<PuzzleDatabaseInfo | null>(null);
  const trainer = usePuzzleTrainer(tab.value, store, dbPath, db);
  useNotationBindings(active && view === "solve");

  useEffect(() => {
    let live = true;
    if (!dbPath) return setDb(null);
    listPuzzleDatabases().then((list) => live && setDb(list.find((d) => d.path === dbPath) ?? null));
    return () => {
      live = false;
    };
  }, [dbPath, version]);

  const choose = (info: PuzzleDatabaseInfo) => {
    setDbPath(info.path);
    setDb(info);
    if (info.minRating && info.maxRating) getDefaultStore().set(ratingWindowAtom, [info.minRating, info.maxRating]);
    setView("solve");
  };

  const analyse = () => {
    const { entry } = trainer;
    if (!entry) return;
    const headers = { ...defaultTree(entry.fen).headers, orientation: solverSide(entry.fen) };
    void createTab({
      name: t("Puzzle.AnalysisTabName"),
      type: "analysis",
      pgn: sanLine(entry.fen, entry.moves),
      headers,
    });
  };

  const portal = (tile: Tile, content: ReactNode) => (tiles[tile] ? createPortal(content, tiles[tile]) : null);
  if (view === "select") return portal("left", <PuzzleDatabasePanel onSelect={choose} />);
  return (
    <>
      {portal("left", <PuzzleBoard tabId={tab.value} store={store} trainer={trainer} />)}
      {portal(
        "topRight",
        <PuzzleControls
          trainer={trainer}
          db={db}
          dbPath={dbPath}
          onChangeDatabase={() => setView("select")}
          onAnalyse={analyse}
        />,
      )}
      {portal(
        "bottomRight",
        <Stack h="100%" gap={0}>
          <SessionStrip trainer={trainer} />
          <Box style={{ flex: 1, minHeight: 0 }}>
            <GameNotation readOnly />
          </Box>
          <MoveControls />
        </Stack>,
      )}
    </>
  );
}
