// Runs a play tab's game while it is being played: the clocks on measured time, flag fall,
// the end of the game, and the engines' moves (one search per engine move).
import { getDefaultStore, useAtomValue } from "jotai";
import { parseUci } from "chessops/util";
import { useCallback, useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { type BestMovesPayload, commands, events, type EngineOption } from "../../bindings";
import { type Color, mainlineLength, mainlineUciMoves, nodeAtPath, positionOf, type TreeNode } from "../../chess/tree";
import type { TreeStore } from "../../state/gameStore";
import { unwrapResult } from "../../utils/unwrap";
import {
  answerMove,
  engineTab,
  flagFallen,
  flagResult,
  type GameNow,
  gameEngineOptions,
  type Players,
  remaining,
  searchLimit,
  stopped,
  switched,
} from "./playGame";
import { clocksFamily, playersFamily, playStateFamily } from "./playState";

const TICK_MS = 100;

const endOf = (root: TreeNode) => nodeAtPath(root, Array(mainlineLength(root)).fill(0));
const turnOf = (node: TreeNode): Color => (node.halfMoves % 2 === 0 ? "white" : "black");
const other = (color: Color): Color => (color === "white" ? "black" : "white");

/** Stops the search of every engine player. */
export async function stopEngines(tabId: string, players: Players | null) {
  for (const side of ["white", "black"] as const) {
    const engine = players?.[side].type === "engine" ? players[side].engine : null;
    if (typeof engine?.path !== "string") continue;
    try {
      unwrapResult(await commands.stopEngine(engine.path, engineTab(tabId, side)));
    } catch {
      // Shown by unwrapResult.
    }
  }
}

/** Ends the game: the clocks stop, and so do the engines. */
export function endGame(tabId: string) {
  const settings = getDefaultStore();
  const clocks = settings.get(clocksFamily(tabId));
  if (clocks) settings.set(clocksFamily(tabId), stopped(clocks, performance.now()));
  settings.set(playStateFamily(tabId), "gameOver");
  void stopEngines(tabId, settings.get(playersFamily(tabId)));
}

/** `flagged` ran out of time at `at` in the position `fen`: the game ends with its result. */
function fallFlag(tabId: string, store: TreeStore, flagged: Color, at: number, fen: string) {
  const settings = getDefaultStore();
  const clocks = settings.get(clocksFamily(tabId));
  if (clocks) settings.set(clocksFamily(tabId), { ...stopped(clocks, at), [flagged]: 0 });
  store.getState().setResult(flagResult(flagged, fen));
  endGame(tabId);
}

/** The two clocks as shown now, redrawn every tick while the game is played. */
export function useGameRunner(tabId: string, store: TreeStore): Record<Color, number | null> | null {
  const settings = getDefaultStore();
  const state = useAtomValue(playStateFamily(tabId));
  const players = useAtomValue(playersFamily(tabId));
  const clocks = useAtomValue(clocksFamily(tabId));
  const [now, setNow] = useState(() => performance.now());
  const result = useStore(store, (s) => s.headers.result);
  // The game's line as it grows: the root, how many moves and where they end.
  const lineKey = useStore(store, (s) => `${s.root.fen}|${mainlineLength(s.root)}|${endOf(s.root).fen}`);

  const gameNow = useCallback((): GameNow | null => {
    const { root, headers } = store.getState();
    const players = settings.get(playersFamily(tabId));
    if (!players) return null;
    return {
      state: settings.get(playStateFamily(tabId)),
      tabId,
      rootFen: root.fen,
      moves: mainlineUciMoves(root, headers.variant === "Chess960"),
      fen: endOf(root).fen,
      players,
    };
  }, [store, tabId, settings]);

  const play = useCallback(
    (payload: BestMovesPayload) => {
      const game = gameNow();
      const uci = game && answerMove(payload, game);
      const move = uci ? parseUci(uci) : undefined;
      if (!move || !("from" in move)) return;
      const side = positionOf(game!.fen)!.turn;
      const clocks = settings.get(clocksFamily(tabId));
      const at = performance.now();
      const left = clocks ? remaining(clocks, side, at) : null;
      // An answer after the engine's time ran out comes too late: its flag fell first.
      if (left !== null && left <= 0) return fallFlag(tabId, store, side, at, game!.fen);
      store.getState().appendMove({ payload: move, clock: left ?? undefined });
    },
    [gameNow, settings, store, tabId],
  );

  // A move, or a move taken back, changes the side to move: the clocks follow at once.
  useEffect(
    () =>
      store.subscribe((next, prev) => {
        if (next.root === prev.root || settings.get(playStateFamily(tabId)) !== "playing") return;
        const clocks = settings.get(clocksFamily(tabId));
        const players = settings.get(playersFamily(tabId));
        if (!clocks || !players) return;
        const [length, before] = [mainlineLength(next.root), mainlineLength(prev.root)];
        const toMove = turnOf(endOf(next.root));
        if (length === before && toMove === clocks.running) return;
        const at = performance.now();
        const mover = other(toMove);
        const left = remaining(clocks, mover, at);
        if (length > before && left !== null && left <= 0) {
          // The flag fell before the move reached the page (a busy page looks late): the
          // move does not count.
          store.getState().deleteMove(Array(length).fill(0));
          return fallFlag(tabId, store, mover, at, endOf(prev.root).fen);
        }
        const increment = length > before ? (players[mover].timeControl?.increment ?? 0) : null;
        settings.set(clocksFamily(tabId), switched(clocks, toMove, at, increment));
      }),
    [store, settings, tabId],
  );

  // The ticker: the clocks are drawn from measured time, and a flag that fell ends the game.
  // A clock about to run out is looked at again when it does, not at the next tick.
  useEffect(() => {
    if (state !== "playing" || !clocks) return;
    let timer: ReturnType<typeof setTimeout>;
    const schedule = (at: number) => {
      const current = settings.get(clocksFamily(tabId));
      const left = current?.running ? remaining(current, current.running, at) : null;
      timer = setTimeout(tick, left === null ? TICK_MS : Math.min(TICK_MS, Math.max(1, Math.ceil(left))));
    };
    const tick = () => {
      const at = performance.now();
      setNow(at);
      const current = settings.get(clocksFamily(tabId));
      const flagged = current && flagFallen(current, at);
      if (!flagged) return schedule(at);
      fallFlag(tabId, store, flagged, at, endOf(store.getState().root).fen);
    };
    schedule(performance.now());
    return () => clearTimeout(timer);
  }, [state, clocks, settings, store, tabId]);

  // A result, or a position that is over, ends the game.
  useEffect(() => {
    if (state !== "playing") return;
    const pos = positionOf(endOf(store.getState().root).fen);
    if (result !== "*" || !pos || pos.isEnd()) endGame(tabId);
  }, [state, result, lineKey, store, tabId]);

  // The engine to move searches once per position of the game.
  const asked = useRef<string | null>(null);
  useEffect(() => {
    if (state !== "playing") {
      asked.current = null;
      return;
    }
    if (!players || asked.current === lineKey) return;
    asked.current = lineKey;
    const { root, headers } = store.getState();
    const pos = positionOf(endOf(root).fen);
    if (!pos || pos.isEnd() || result !== "*") return;
    const side = pos.turn;
    const engine = players[side].type === "engine" ? players[side].engine : null;
    if (typeof engine?.path !== "string") return;
    const chess960 = headers.variant === "Chess960";
    const moves = mainlineUciMoves(root, chess960);
    const clocks = settings.get(clocksFamily(tabId));
    const at = performance.now();
    const times = {
      white: clocks ? remaining(clocks, "white", at) : null,
      black: clocks ? remaining(clocks, "black", at) : null,
    };
    const extraOptions: EngineOption[] = gameEngineOptions(engine);
    if (chess960 && !extraOptions.some((o) => o.name === "UCI_Chess960"))
      extraOptions.push({ name: "UCI_Chess960", value: "true" });
    const tab = engineTab(tabId, side);
    const go = searchLimit(players, side, times);
    void commands
      .getBestMoves(side, engine.path, tab, go, { fen: root.fen, moves, extraOptions })
      .then((answer) => {
        // The engine's first search answers only when the engine ends; its moves come as events.
        const data = unwrapResult(answer);
        if (data)
          play({ bestLines: data[1], engine: side, tab, fen: root.fen, moves, progress: data[0], elapsedMs: 0 });
      })
      .catch(() => {
        // Shown by unwrapResult.
      });
  }, [state, players, lineKey, result, settings, store, tabId, play]);

  useEffect(() => {
    const unlisten = events.bestMovesPayload.listen((event) => {
      if (event.payload.progress >= 100 && event.payload.tab.startsWith(tabId)) play(event.payload);
    });
    return () => void unlisten.then((stop) => stop());
  }, [tabId, play]);

  // A page that goes (the tab closes or becomes an analysis tab) stops its engines.
  useEffect(
    () => () => {
      if (settings.get(playStateFamily(tabId)) === "playing")
        void stopEngines(tabId, settings.get(playersFamily(tabId)));
    },
    [settings, tabId],
  );

  if (!clocks) return null;
  return { white: remaining(clocks, "white", now), black: remaining(clocks, "black", now) };
}
