// Runs a board tab's engines while the tab is open, whichever side panel is shown: each loaded
// engine searches the tab's position 50 ms after the last change of what it should do, and
// takes its lines from the events meant for that search.
import { notifications } from "@mantine/notifications";
import { atom, getDefaultStore, useAtomValue } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { type BestMoves, commands } from "../../bindings";
import type { Score } from "../../chess/evaluation";
import { nodeAtPath } from "../../chess/tree";
import {
  acceptsPayload,
  effectiveSettings,
  engineAnalysisFamily,
  engineCommandOrder,
  onBestMoves,
  otherModeKey,
  searchedPosition,
  searchKey,
  searchOptions,
  sourceOf,
  START_DELAY_MS,
  tabEngineSettingsFamily,
  threatFamily,
} from "../../state/engines";
import { activeTabAtom, keybindsAtom } from "../../state/settings";
import { useShortcut } from "../../utils/shortcuts";
import type { TreeStore } from "../../state/gameStore";
import { logError } from "../../utils/log";
import { type LoadedEngine, useGamePosition, useLoadedEngines, useTabEngine } from "./useEngines";

function showError(error: unknown) {
  const message = error instanceof Error ? error.message : String(error);
  logError(message);
  notifications.show({ title: "Error", message, color: "red" });
}

const sameScore = (a: Score | null, b: BestMoves["score"]) =>
  !!a &&
  a.value.type === b.value.type &&
  a.value.value === b.value.value &&
  (a.wdl ?? null)?.join() === (b.wdl ?? null)?.join();

function EngineRunner({ tabId, engine, store }: { tabId: string; engine: LoadedEngine; store: TreeStore }) {
  const [settings] = useTabEngine(tabId, engine);
  const threat = useAtomValue(threatFamily(tabId));
  const game = useGamePosition(store);
  const analysis = engineAnalysisFamily(tabId, engine.name);
  const searched = useMemo(
    () => searchedPosition(game.rootFen, game.moves, game.currentFen, threat),
    [game.rootFen, game.moves, game.currentFen, threat],
  );
  const options = useMemo(() => searchOptions(settings.settings, game.chess960), [settings.settings, game.chess960]);

  // What the events are checked against, read when each arrives.
  const waiting = useRef({ ...searched, otherKey: null as string | null, enabled: false, gameOver: false });
  waiting.current = {
    ...searched,
    otherKey: otherModeKey(searched, game.rootFen, game.moves, game.currentFen),
    enabled: settings.enabled,
    gameOver: game.gameOver,
  };

  useEffect(
    () =>
      onBestMoves((payload) => {
        const now = waiting.current;
        if (!now.enabled) return;
        if (!acceptsPayload(payload, { engine: engine.name, tab: engine.coreTab, ...now })) return;
        const jotai = getDefaultStore();
        jotai.set(analysis, (prev) => {
          const lines = new Map(prev.lines);
          lines.set(now.key, payload.bestLines);
          if (now.otherKey) lines.delete(now.otherKey);
          return { lines, progress: payload.progress };
        });
        // Threat lines are the other side's ideas, not an evaluation of the game's position.
        const first = payload.bestLines[0];
        if (!now.threat && first) {
          const state = store.getState();
          if (!sameScore(nodeAtPath(state.root, state.position).score, first.score)) state.setScore(first.score);
        }
      }),
    [engine.name, engine.coreTab, analysis, store],
  );

  // An engine that moves to another tab text (another engine of its path came or went) would
  // leave its old process searching: that one is ended.
  const previousTab = useRef(engine.coreTab);
  useEffect(() => {
    const old = previousTab.current;
    previousTab.current = engine.coreTab;
    if (old !== engine.coreTab && engine.kind === "local") void commands.killEngine(engine.path, old);
  }, [engine.coreTab, engine.kind, engine.path]);

  const run = settings.enabled && !game.gameOver && game.valid;
  const signature = JSON.stringify([
    run,
    settings.go,
    options,
    searched.fen,
    searched.moves,
    engine.kind,
    engine.path,
    engine.coreTab,
  ]);
  const request = useRef({
    engine,
    tab: engine.coreTab,
    go: settings.go,
    fen: searched.fen,
    moves: searched.moves,
    options,
  });
  request.current = { engine, tab: engine.coreTab, go: settings.go, fen: searched.fen, moves: searched.moves, options };

  const [order] = useState(engineCommandOrder);
  useEffect(() => () => order.end(), [order]);
  useEffect(() => {
    const timer = setTimeout(() => {
      const now = request.current;
      const source = sourceOf(now.engine.kind);
      if (!source) return;
      if (!run) {
        order.stop(() => source.stop(now).catch(showError));
        return;
      }
      const key = searchKey(now.fen, now.moves);
      // The first search of an engine answers only when the engine ends; nothing waits on it.
      order
        .search(() => source.search(now))
        .then((result) => {
          if (!result) return;
          if (result.status === "error") return showError(result.error);
          if (!result.data) return;
          const [progress, lines] = result.data;
          getDefaultStore().set(analysis, (prev) => ({
            lines: new Map(prev.lines).set(key, lines),
            progress: waiting.current.key === key ? progress : prev.progress,
          }));
        })
        .catch(showError);
    }, START_DELAY_MS);
    return () => clearTimeout(timer);
    // The signature holds everything the search depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signature]);
  return null;
}

/** Whether every loaded engine runs in the tab, and the switch that turns them all on, or off
 * when they all run. */
export function useAllEnginesSwitch(tabId: string) {
  const engines = useLoadedEngines(tabId);
  const own = useAtomValue(
    useMemo(
      () => atom((get) => engines.map((e) => effectiveSettings(get(tabEngineSettingsFamily(tabId, e.name)), e))),
      [engines, tabId],
    ),
  );
  const allRunning = engines.length > 0 && own.every((s) => s.enabled);
  const toggleAll = useCallback(() => {
    const jotai = getDefaultStore();
    engines.forEach((engine, i) =>
      jotai.set(tabEngineSettingsFamily(tabId, engine.name), { ...own[i], enabled: !allRunning }),
    );
  }, [engines, own, allRunning, tabId]);
  return { allRunning, toggleAll };
}

/** One runner per loaded engine of the tab, and the tab's run-all binding; draws nothing. */
export function EngineRunners({ tabId, store }: { tabId: string; store: TreeStore }) {
  const engines = useLoadedEngines(tabId);
  const active = useAtomValue(activeTabAtom) === tabId;
  const keys = useAtomValue(keybindsAtom);
  const { toggleAll } = useAllEnginesSwitch(tabId);
  useShortcut(keys.TOGGLE_ALL_ENGINES.keys, toggleAll, { enabled: active, preventDefault: true });
  return (
    <>
      {engines.map((engine) => (
        <EngineRunner key={engine.name} tabId={tabId} engine={engine} store={store} />
      ))}
    </>
  );
}
