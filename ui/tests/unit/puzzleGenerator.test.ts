// The rules around a puzzle run: how many engines fit, their threads and options, the colour
// filter and the configuration it forces, which puzzles are kept, and the quick puzzles' choices.
import { describe, expect, it } from "vitest";
import type { NormalizedGame } from "../../src/bindings";
import { defaultGeneratorConfig, type GeneratedPuzzle } from "../../src/chess/puzzleExtraction";
import {
  engineOptionsWithThreads,
  keepPlayable,
  maxParallelEngines,
  runPool,
  threadsPerEngine,
} from "../../src/components/puzzleGenerator/generation";
import { defaultGameSearchFilters, effectiveConfig, passesColourFilter } from "../../src/state/puzzleGenerator";
import * as builderLists from "../../src/state/puzzleDatabases";
import { puzzleListVersionAtom } from "../../src/state/puzzles";
import type { EngineRecord } from "../../src/state/records";
import { clampParallel, groupsOf, quickPuzzleEngine, userColour } from "../../src/state/quickPuzzles";

const resources = (available: number, cores: number) => ({
  total_ram_mb: 2 * available,
  available_ram_mb: available,
  cpu_cores: cores,
});

describe("engines of a run", () => {
  it.each([
    ["no answer", null, 16, 1],
    ["cores bound", resources(16000, 4), 16, 4],
    ["eight at most", resources(64000, 32), 16, 8],
    ["memory bound", resources(1000, 8), 256, 1],
    ["half the memory over the hash", resources(2048, 8), 256, 4],
    ["a zero hash counts as one", resources(8, 8), 0, 4],
  ])("%s", (_, answer, hash, expected) => {
    expect(maxParallelEngines(answer, hash)).toBe(expected);
  });

  it.each([
    [8, 1, 8],
    [8, 3, 2],
    [2, 4, 1],
    [8, 0, 8],
  ])("%i cores over %i engines give %i threads", (cores, engines, threads) => {
    expect(threadsPerEngine(cores, engines)).toBe(threads);
  });

  it("sends null values as empty text and sets the threads, appended when missing", () => {
    const record: EngineRecord = {
      type: "local",
      name: "E",
      path: "/e",
      settings: [
        { name: "Hash", value: 32 },
        { name: "Debug Log File", value: null },
        { name: "Ponder", value: false },
      ],
    };
    expect(engineOptionsWithThreads(record, 3)).toEqual([
      { name: "Hash", value: "32" },
      { name: "Debug Log File", value: "" },
      { name: "Ponder", value: "false" },
      { name: "Threads", value: "3" },
    ]);
    const withThreads = { ...record, settings: [{ name: "Threads", value: 8 }] };
    expect(engineOptionsWithThreads(withThreads, 2, true)).toEqual([
      { name: "Threads", value: "2" },
      { name: "UCI_Chess960", value: "true" },
    ]);
  });

  it("takes every item once, with at most the width running", async () => {
    let running = 0;
    let most = 0;
    const seen: number[] = [];
    await runPool([0, 1, 2, 3, 4], 2, async (item) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, item % 2 ? 5 : 1));
      seen.push(item);
      running--;
    });
    expect(seen.sort()).toEqual([0, 1, 2, 3, 4]);
    expect(most).toBe(2);
  });
});

const row = (white: string, black: string) => ({ white, black }) as NormalizedGame;

describe("the colour filter", () => {
  const filters = { ...defaultGameSearchFilters(), userName: "Ash", userPlayedAs: "white" as const };

  it("keeps the games where the name had the colour, in any letter case", () => {
    expect(passesColourFilter(row("ash", "Birch"), filters)).toBe(true);
    expect(passesColourFilter(row("Birch", "Ash"), filters)).toBe(false);
    expect(passesColourFilter(row("Birch", "Ash"), { ...filters, userPlayedAs: "either" })).toBe(true);
    expect(passesColourFilter(row("Birch", "Elm"), { ...filters, userName: null })).toBe(true);
  });

  it("forces the perspective and drops the opponent's mistakes", () => {
    const config = { ...defaultGeneratorConfig, perspective: "both" as const, includeOpponentMistakes: true };
    expect(effectiveConfig(config, filters)).toMatchObject({ perspective: "white", includeOpponentMistakes: false });
    expect(effectiveConfig(config, { ...filters, userPlayedAs: "either" })).toBe(config);
  });
});

describe("puzzles kept", () => {
  it("tells every list of puzzle databases through one counter", () => {
    expect(builderLists.puzzleListVersionAtom).toBe(puzzleListVersionAtom);
  });

  const puzzle = (fen: string): GeneratedPuzzle => ({
    fen,
    moves: [],
    rating: 1500,
    sourceGameId: 1,
    moveNumber: 2,
    classification: "blunder",
    phase: "opening",
  });
  const start = puzzle("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  const mate = puzzle("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
  const stalemate = puzzle("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");
  const bare = puzzle("8/8/8/4k3/8/8/8/4K3 w - - 0 1");
  const unreadable = puzzle("not a fen");

  it("drops game-over positions and unreadable ones, and keeps the phase asked for", () => {
    expect(keepPlayable([start, mate, stalemate, bare, unreadable], "all")).toEqual([start]);
    expect(keepPlayable([start], "endgame")).toEqual([]);
    expect(keepPlayable([start], "opening")).toEqual([start]);
  });
});

describe("quick puzzles", () => {
  const local = (name: string): EngineRecord => ({ type: "local", name, path: `/${name}` });

  it("takes the first Stockfish, else the first local engine", () => {
    expect(quickPuzzleEngine([local("Komodo"), local("stockfish 16")])?.name).toBe("stockfish 16");
    expect(
      quickPuzzleEngine([{ type: "chessdb", name: "Cloud", url: "https://cloud.test" }, local("Komodo")])?.name,
    ).toBe("Komodo");
    expect(quickPuzzleEngine([{ type: "lichess", name: "Stockfish cloud", url: "https://lichess.test" }])).toBeNull();
  });

  it.each([
    [3, 3],
    [0, 1],
    [12, 8],
    ["", 1],
    ["x", 1],
    [2.7, 2],
  ])("the parallel entry %j gives %i", (entry, value) => {
    expect(clampParallel(entry)).toBe(value);
  });

  it("judges the user's side, White when the name is on neither side", () => {
    expect(userColour(row("Oak", "QUINCE"), "quince")).toBe("black");
    expect(userColour(row("Quince", "Oak"), "quince")).toBe("white");
    expect(userColour(row("Oak", "Elm"), "quince")).toBe("white");
  });

  it("cuts the games into groups in order", () => {
    expect(groupsOf([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
    expect(groupsOf([], 3)).toEqual([]);
  });
});
