// Hooks over the engine state: the loaded engines with their numbers and core tab texts, a
// tab's settings of one engine (written back into the record while synced), and the game
// position the tab's engines search.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useMemo } from "react";
import { useStore } from "zustand";
import { nodeAtPath, positionOf, uciMovesOfPath } from "../../chess/tree";
import {
  changeTabSettings,
  coreTabOf,
  effectiveSettings,
  type Engine,
  engineOf,
  isGameOver,
  type TabEngineSettings,
  tabEngineSettingsFamily,
} from "../../state/engines";
import type { TreeStore } from "../../state/gameStore";
import { enginesAtom } from "../../state/settings";

export type LoadedEngine = Engine & { index: number; coreTab: string };

/** The loaded engines in list order, numbered from 0, with the tab text each runs under. */
export function useLoadedEngines(tabId: string): LoadedEngine[] {
  const records = useAtomValue(enginesAtom);
  return useMemo(() => {
    const loaded = records.map(engineOf).filter((e) => e.loaded);
    return loaded.map((e, index) => ({ ...e, index, coreTab: coreTabOf(tabId, e, loaded) }));
  }, [records, tabId]);
}

export function useTabEngine(
  tabId: string,
  engine: Engine,
): [TabEngineSettings, (change: Partial<TabEngineSettings>) => void] {
  const [own, setOwn] = useAtom(tabEngineSettingsFamily(tabId, engine.name));
  const setRecords = useSetAtom(enginesAtom);
  const current = effectiveSettings(own, engine);
  const update = useCallback(
    (change: Partial<TabEngineSettings>) => {
      const { next, record } = changeTabSettings(current, change, engine);
      setOwn(next);
      if (record) setRecords((list) => list.map((r) => (r.name === engine.name ? { ...r, ...record } : r)));
    },
    [current, engine, setOwn, setRecords],
  );
  return [current, update];
}

export type GamePosition = {
  rootFen: string;
  moves: string[];
  currentFen: string;
  halfMoves: number;
  chess960: boolean;
  /** Null for a playable position, else the rules library's reason. */
  valid: boolean;
  gameOver: boolean;
};

/** The tab's game position as the engines search it; changes only when the position does. */
export function useGamePosition(store: TreeStore): GamePosition {
  const rootFen = useStore(store, (s) => s.root.fen);
  const chess960 = useStore(store, (s) => s.headers.variant === "Chess960");
  const movesText = useStore(store, (s) => uciMovesOfPath(s.root, s.position, chess960).join(" "));
  const currentFen = useStore(store, (s) => nodeAtPath(s.root, s.position).fen);
  const halfMoves = useStore(store, (s) => nodeAtPath(s.root, s.position).halfMoves);
  return useMemo(
    () => ({
      rootFen,
      moves: movesText === "" ? [] : movesText.split(" "),
      currentFen,
      halfMoves,
      chess960,
      valid: positionOf(rootFen) !== null && positionOf(currentFen) !== null,
      gameOver: isGameOver(currentFen),
    }),
    [rootFen, movesText, currentFen, halfMoves, chess960],
  );
}
