// Turning stored games into puzzles, shared by the generator tab and the quick puzzles: the
// engines that run at once and their threads, the options they get, a game row made ready for
// analysis, the puzzles that may be saved and their saving.
import type { EngineOption, NewPuzzleInput, NormalizedGame, SystemResources } from "../../bindings";
import { commands } from "../../bindings";
import { gamePhase } from "../../chess/gamePhase";
import { parsePgn } from "../../chess/pgn";
import { type GeneratedPuzzle, type GeneratorConfig, gameTagSection } from "../../chess/puzzleExtraction";
import { INITIAL_FEN, mainlineUciMoves, positionOf } from "../../chess/tree";
import type { EngineRecord } from "../../state/records";
import { unwrapResult } from "../../utils/unwrap";
import { uciOptionsOf } from "../report/gameAnalysis";

/** No more engines than this run at once, whatever the machine. */
export const MAX_ENGINES = 8;

const numericSetting = (engine: EngineRecord | null, name: string): number | null => {
  const settings = Array.isArray(engine?.settings) ? (engine.settings as { name?: unknown; value?: unknown }[]) : [];
  const value = Number(settings.find((s) => s?.name === name)?.value);
  return Number.isFinite(value) && value > 0 ? value : null;
};

/** The engine's hash in MB (16 when it sets none). */
export const hashOf = (engine: EngineRecord | null) => numericSetting(engine, "Hash") ?? 16;
/** The engine's own thread count (1 when it sets none). */
export const threadsOf = (engine: EngineRecord | null) => numericSetting(engine, "Threads") ?? 1;
/** The engine's lines per position (1 when it sets none). */
export const multiPvOf = (engine: EngineRecord | null) => numericSetting(engine, "MultiPV") ?? 1;

/** The most engines that may run at once: half the free memory over the hash, the cores, 8;
 * one without the machine's figures. */
export function maxParallelEngines(resources: SystemResources | null, hash: number): number {
  if (!resources) return 1;
  const byMemory = Math.floor((resources.available_ram_mb * 0.5) / Math.max(hash, 1));
  return Math.max(1, Math.min(byMemory, resources.cpu_cores, MAX_ENGINES));
}

/** The threads each of `engines` engines gets of `cores` cores. */
export const threadsPerEngine = (cores: number, engines: number) =>
  Math.max(1, Math.floor(cores / Math.max(1, engines)));

/** The engine's options as the core takes them (null values as empty text) with "Threads" set. */
export function engineOptionsWithThreads(engine: EngineRecord, threads: number, chess960 = false): EngineOption[] {
  const options = uciOptionsOf(engine, chess960);
  const own = options.find((o) => o.name === "Threads");
  if (own) own.value = String(threads);
  else options.push({ name: "Threads", value: String(threads) });
  return options;
}

/** The machine's figures, or null when the core does not answer. */
export async function systemResources(): Promise<SystemResources | null> {
  try {
    return await commands.getSystemResources();
  } catch {
    return null;
  }
}

/** A game row ready for analysis: its start and main line in UCI; null when it has no moves.
 * Fails when its text cannot be read. */
export async function gameForAnalysis(
  game: NormalizedGame,
): Promise<{ fen: string; moves: string[]; chess960: boolean } | null> {
  const fen = game.fen || INITIAL_FEN;
  const tree = await parsePgn(`${gameTagSection(game)}\n\n${game.moves}`);
  const chess960 = tree.headers.variant === "Chess960";
  const moves = mainlineUciMoves(tree.root, chess960);
  return moves.length > 0 ? { fen, moves, chess960 } : null;
}

/** Whether a puzzle can be played: its position reads and the game is not over there. */
export function playable(puzzle: Pick<GeneratedPuzzle, "fen">): boolean {
  const pos = positionOf(puzzle.fen);
  return !!pos && !pos.isEnd();
}

/** The puzzles that can be played and fit the phase filter. */
export function keepPlayable(puzzles: readonly GeneratedPuzzle[], phase: GeneratorConfig["phaseFilter"]) {
  return puzzles.filter((p) => playable(p) && (phase === "all" || gamePhase(p.fen) === phase));
}

export const toNewPuzzle = (p: GeneratedPuzzle): NewPuzzleInput => ({
  fen: p.fen,
  moves: p.moves.join(" "),
  rating: p.rating,
  ratingDeviation: 100,
  popularity: 0,
  nbPlays: 0,
});

/** Creates the database when missing and adds the puzzles; a failure is shown and thrown. */
export async function savePuzzles(target: string, puzzles: readonly GeneratedPuzzle[]): Promise<number> {
  unwrapResult(await commands.createPuzzleDatabase(target));
  return unwrapResult(await commands.insertPuzzlesBatch(target, puzzles.map(toNewPuzzle)));
}

/** Runs `work` on every item with at most `width` at once, each item taken once, in order. */
export async function runPool<T>(items: readonly T[], width: number, work: (item: T, index: number) => Promise<void>) {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const index = next++;
      await work(items[index], index);
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(width, items.length)) }, worker));
}

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
