// Quick puzzles: the newest games of an online account downloaded and imported (through the one
// download of that account), the games not yet used analysed, and their puzzles saved into the
// account's puzzle database. Only games whose analysis succeeded count as used.
import { atom, getDefaultStore } from "jotai";
import { commands, events, type NormalizedGame } from "../bindings";
import { extractQuickPuzzles, type GeneratedPuzzle, type GeneratorConfig } from "../chess/puzzleExtraction";
import type { Color } from "../chess/tree";
import { progressOf } from "../components/ProgressButton";
import {
  engineOptionsWithThreads,
  errorText,
  gameForAnalysis,
  keepPlayable,
  savePuzzles,
  systemResources,
  threadsPerEngine,
} from "../components/puzzleGenerator/generation";
import { isLocalEngine, type LocalEngine } from "../components/report/gameAnalysis";
import { accountFilePath, type AccountKind, downloadIdOf } from "../online/names";
import { downloadAccountGames } from "./accountDownload";
import { type AccountSession, isLichess } from "./accounts";
import { accountToken } from "./accountTokens";
import { puzzleFolder, puzzleListChanged } from "./puzzles";
import type { EngineRecord } from "./records";
import { enginesAtom, quickPuzzleParallelAtom } from "./settings";
import { unwrapResult } from "../utils/unwrap";

export const QUICK_STAGES = [
  "idle",
  "downloading",
  "importing",
  "analysing",
  "generating",
  "complete",
  "error",
] as const;
export type QuickStage = (typeof QUICK_STAGES)[number];

export type QuickPuzzleStatus = {
  stage: QuickStage;
  progress: number;
  totalGames: number;
  completedGames: number;
  puzzlesFound: number;
  errorMessage?: string;
};

export const idleQuickStatus: QuickPuzzleStatus = {
  stage: "idle",
  progress: 0,
  totalGames: 0,
  completedGames: 0,
  puzzlesFound: 0,
};

export const quickPuzzleStatusAtom = atom<QuickPuzzleStatus>(idleQuickStatus);
export const quickPuzzleRunningAtom = atom(false);

/** An account the quick puzzles can use; a Lichess account is named by its id for its token. */
export type QuickAccount = { type: AccountKind; username: string; accountId?: string };

/** The accounts of the stored sessions, in their order. */
export function quickAccounts(sessions: readonly AccountSession[]): QuickAccount[] {
  return sessions.map((s) =>
    isLichess(s)
      ? { type: "lichess", username: s.lichess.username, accountId: s.lichess.account.id }
      : { type: "chesscom", username: s.chessCom.username },
  );
}

/** The first local engine named like Stockfish, else the first local engine. */
export function quickPuzzleEngine(engines: readonly EngineRecord[]): LocalEngine | null {
  const local = engines.filter(isLocalEngine);
  return local.find((e) => String(e.name).toLowerCase().includes("stockfish")) ?? local[0] ?? null;
}

/** The games analysed at once: 1..8, 1 for anything that is not a number. */
export function clampParallel(value: unknown): number {
  const n = Math.floor(Number(value));
  return Number.isFinite(n) && n >= 1 ? Math.min(n, 8) : 1;
}

/** The user's colour in the game: White unless the user had Black. */
export function userColour(game: Pick<NormalizedGame, "white" | "black">, username: string): Color {
  const name = username.toLowerCase();
  if ((game.white ?? "").toLowerCase() === name) return "white";
  if ((game.black ?? "").toLowerCase() === name) return "black";
  return "white";
}

export const quickConfig = (perspective: Color): GeneratorConfig => ({
  moveTypes: ["blunder", "mistake"],
  minCpSwing: 100,
  maxPuzzlesPerGame: 5,
  puzzleDepth: 4,
  includeOpponentMistakes: false,
  includeDrawPositions: false,
  phaseFilter: "all",
  perspective,
});

export const QUICK_GO = { t: "Time", c: 500 } as const;
export const QUICK_GAME_LIMIT = 100;

/** The account's puzzle database: the user name in lower case + "_quick_puzzles.db3". */
export const quickPuzzleDatabase = async (username: string) =>
  `${await puzzleFolder()}/${username.toLowerCase()}_quick_puzzles.db3`;

/** The games in groups of `size`, in order. */
export function groupsOf<T>(items: readonly T[], size: number): T[][] {
  const groups: T[][] = [];
  for (let i = 0; i < items.length; i += size) groups.push(items.slice(i, i + size));
  return groups;
}

type GameOutcome = { id: number; puzzles: GeneratedPuzzle[]; error?: string };

export async function runQuickPuzzles(account: QuickAccount, start: Date | null, end: Date | null) {
  const store = getDefaultStore();
  if (store.get(quickPuzzleRunningAtom)) return;
  const set = (change: Partial<QuickPuzzleStatus>) => store.set(quickPuzzleStatusAtom, (s) => ({ ...s, ...change }));
  const fail = (message: string) => set({ stage: "error", errorMessage: message });
  const engine = quickPuzzleEngine(store.get(enginesAtom));
  if (!engine) {
    fail("No engine installed");
    return;
  }
  store.set(quickPuzzleRunningAtom, true);
  store.set(quickPuzzleStatusAtom, { ...idleQuickStatus, stage: "downloading" });
  const { type, username } = account;
  const id = downloadIdOf(type, username);
  let unlisten: (() => void) | null = null;
  try {
    unlisten = await events.downloadProgress
      .listen(({ payload }) => {
        if (payload.id === id && store.get(quickPuzzleStatusAtom).stage === "downloading")
          set({ progress: Math.min(99, progressOf(payload.progress)) });
      })
      .catch(() => null);
    const database = await accountFilePath(username, type, ".db3");
    const exists = unwrapResult(await commands.fileExists(database));
    const token = type === "lichess" && account.accountId ? await accountToken(account.accountId) : null;
    let failure: string | null = null;
    const outcome = await downloadAccountGames({
      kind: type,
      username,
      database: exists ? database : null,
      start,
      end,
      expected: QUICK_GAME_LIMIT,
      token,
      onImport: () => set({ stage: "importing", progress: 0 }),
      onError: (message) => (failure ??= message),
    });
    if (outcome !== "imported") throw new Error(failure ?? "The games could not be downloaded");
    unwrapResult(await commands.propagatePuzzleAnalysed(database));

    set({ stage: "analysing", progress: 0 });
    const games = unwrapResult(await commands.getUnanalysedGames(database, username, QUICK_GAME_LIMIT));
    if (games.length === 0) {
      set({ stage: "complete", progress: 100, totalGames: 0, puzzlesFound: 0 });
      return;
    }
    set({ totalGames: games.length });
    const parallel = clampParallel(store.get(quickPuzzleParallelAtom));
    const resources = await systemResources();
    const threads = threadsPerEngine(resources?.cpu_cores ?? 1, 2 * parallel);

    const analyse = async (game: NormalizedGame): Promise<GameOutcome> => {
      let prepared;
      try {
        prepared = await gameForAnalysis(game);
      } catch {
        return { id: game.id, puzzles: [] };
      }
      if (!prepared) return { id: game.id, puzzles: [] };
      try {
        const analysis = unwrapResult(
          await commands.analyzeGame(
            `quick_puzzle_${game.id}`,
            engine.path,
            QUICK_GO,
            { annotateNovelties: false, fen: prepared.fen, referenceDb: null, reversed: false, moves: prepared.moves },
            engineOptionsWithThreads(engine, threads, prepared.chess960),
          ),
        );
        const config = quickConfig(userColour(game, username));
        return { id: game.id, puzzles: extractQuickPuzzles(analysis, game, prepared.moves, prepared.fen, config) };
      } catch (e) {
        console.error(`Quick puzzle: failed to analyse game ${game.id}:`, e);
        return { id: game.id, puzzles: [], error: errorText(e) };
      }
    };

    const used: number[] = [];
    const found: GeneratedPuzzle[] = [];
    let firstError: string | null = null;
    let completed = 0;
    for (const group of groupsOf(games, parallel)) {
      const outcomes = await Promise.all(group.map(analyse));
      for (const o of outcomes) {
        // A game whose analysis failed stays unused, so that a later run tries it again.
        if (o.error !== undefined) firstError ??= o.error;
        else used.push(o.id);
        found.push(...o.puzzles);
      }
      completed += group.length;
      set({ completedGames: completed, puzzlesFound: found.length, progress: (completed / games.length) * 100 });
    }
    if (used.length === 0 && firstError !== null) throw new Error(firstError);

    set({ stage: "generating", progress: 90 });
    if (found.length > 0) {
      const kept = keepPlayable(found, "all");
      if (kept.length > 0) {
        await savePuzzles(await quickPuzzleDatabase(username), kept);
        puzzleListChanged(store);
      }
    }
    if (used.length > 0) unwrapResult(await commands.markGamesPuzzleAnalysed(database, used));
    set({ stage: "complete", progress: 100, puzzlesFound: found.length });
  } catch (e) {
    console.error("Quick puzzle pipeline error:", e);
    fail(errorText(e));
  } finally {
    unlisten?.();
    store.set(quickPuzzleRunningAtom, false);
  }
}
