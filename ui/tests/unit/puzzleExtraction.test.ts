// Puzzles from a small analysed game: which moves are judged, the swing and the gap between
// lines, the side, the rating, where an illegal move stops, and how quick puzzles differ.
import { describe, expect, it } from "vitest";
import type { MoveAnalysis, NormalizedGame } from "../../src/bindings";
import {
  defaultGeneratorConfig,
  extractPuzzles,
  extractQuickPuzzles,
  type GeneratorConfig,
} from "../../src/chess/puzzleExtraction";
import { INITIAL_FEN } from "../../src/chess/tree";

const MOVES = ["e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "d2d3", "f8c5"];
const AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

/** One analysis entry: lines of the given scores (White's view), each with a line of its own. */
const entry = (...scores: (number | null)[]): MoveAnalysis => ({
  best: scores.map((value, i) => ({
    nodes: 1,
    depth: 10,
    score: value === null ? (null as never) : { value: { type: "cp", value }, wdl: null },
    uciMoves: [`line${i}a`, `line${i}b`, `line${i}c`, `line${i}d`, `line${i}e`],
    sanMoves: [],
    multipv: i + 1,
    nps: 1,
  })),
  novelty: false,
  is_sacrifice: false,
});
const analysis = (scores: number[]) => scores.map((s) => entry(s));

const game = (white_elo: number | null = null, black_elo: number | null = null): NormalizedGame => ({
  id: 7,
  fen: INITIAL_FEN,
  event: "",
  event_id: 0,
  site: "",
  site_id: 0,
  white: "W",
  white_id: 1,
  white_elo,
  black: "B",
  black_id: 2,
  black_elo,
  result: "*",
  moves: "",
  puzzle_analysed: false,
});
const config = (change: Partial<GeneratorConfig> = {}): GeneratorConfig => ({ ...defaultGeneratorConfig, ...change });
const run = (scores: MoveAnalysis[], change: Partial<GeneratorConfig> = {}, row = game(), moves = MOVES) =>
  extractPuzzles(scores, row, moves, INITIAL_FEN, config(change));

describe("extractPuzzles", () => {
  it("never judges the first move; the second starts from the start position", () => {
    expect(run(analysis([20, -400, -400]))).toEqual([]);
    expect(run(analysis([20, 20, 420]))).toEqual([
      {
        fen: INITIAL_FEN,
        moves: ["e2e4", "line0a", "line0b", "line0c", "line0d"],
        rating: 1700,
        sourceGameId: 7,
        moveNumber: 2,
        classification: "blunder",
        phase: "opening",
      },
    ]);
  });

  it.each([
    [150, 1],
    [149, 0],
  ])("with minCpSwing 150, a loss of %i gives %i puzzle(s)", (loss, count) => {
    const puzzles = run(analysis([20, 20, 20 + loss]), { minCpSwing: 150 });
    expect(puzzles.map((p) => p.classification)).toEqual(count ? ["mistake"] : []);
  });

  it("finds a best move by the gap between two lines before it, not by its own loss", () => {
    const lines = (before: MoveAnalysis) => [entry(20), before, entry(20)];
    const best = { moveTypes: ["best" as const], minCpSwing: 100 };
    // Black moves at ply 2; from Black's side the second line is 180 worse.
    expect(run(lines(entry(20, 200)), best).map((p) => [p.classification, p.rating])).toEqual([["best", 1400]]);
    expect(run(lines(entry(20, 119)), best)).toEqual([]);
    expect(run(lines(entry(20)), best)).toEqual([]);
    expect(run(lines(entry(20, null)), best)).toEqual([]);
  });

  it.each([
    ["white", false, 0],
    ["white", true, 1],
    ["black", true, 1],
    ["both", false, 1],
    ["both", true, 1],
  ] as const)("perspective %s with opponent mistakes %s gives %i puzzle(s) for Black's blunder", (p, o, n) => {
    expect(run(analysis([20, 20, 420]), { perspective: p, includeOpponentMistakes: o })).toHaveLength(n);
  });

  it.each([
    [2700, 2800, 2800],
    [null, null, 1700],
    [0, 2000, 1950],
    [600, 400, 700],
  ])("rates a blunder of a game rated %s / %s at %i", (white, black, rating) => {
    expect(run(analysis([20, 20, 420]), {}, game(white, black))[0].rating).toBe(rating);
  });

  it("stops at the first illegal move instead of drifting from the analysis", () => {
    // Black blunders at plies 2 and 4; the third move cannot be played.
    const moves = ["e2e4", "e7e5", "e1e3", "b8c6", "f1c4"];
    const scores = analysis([20, 20, 420, 420, 900, 900]);
    expect(run(scores, {}, game(), MOVES.slice(0, 5)).map((p) => p.moveNumber)).toEqual([2, 4]);
    expect(run(scores, {}, game(), moves).map((p) => p.moveNumber)).toEqual([2]);
    expect(extractPuzzles(scores, game(), moves, "not a fen", config())).toEqual([]);
  });

  it("keeps to the phase filter and the most puzzles per game", () => {
    // From ply 2 on, every move throws 400 centipawns away.
    const swings = analysis([20, 20, 420, 20, 420, 20, 420, 20, 420]);
    expect(run(swings).map((p) => p.moveNumber)).toEqual([2, 3, 4, 5, 6]);
    expect(run(swings, { maxPuzzlesPerGame: 2 })).toHaveLength(2);
    expect(run(swings, { phaseFilter: "endgame" })).toEqual([]);
    expect(run(swings, { puzzleDepth: 2 })[1]).toMatchObject({ fen: AFTER_E4, moves: ["e7e5", "line0a", "line0b"] });
  });
});

describe("extractQuickPuzzles", () => {
  const quick = (scores: MoveAnalysis[], change: Partial<GeneratorConfig> = {}, row = game()) =>
    extractQuickPuzzles(scores, row, MOVES, INITIAL_FEN, config(change));

  it("judges only the perspective's side", () => {
    expect(quick(analysis([20, 20, 420]), { perspective: "white", includeOpponentMistakes: true })).toEqual([]);
    expect(quick(analysis([20, 20, 420]), { perspective: "black" })).toHaveLength(1);
  });

  it("takes any kind asked for by its loss alone", () => {
    const lines = [entry(20), entry(20), entry(20)];
    expect(quick(lines, { moveTypes: ["best"], minCpSwing: 0 }).map((p) => p.rating)).toEqual([1400]);
    expect(quick([entry(20), entry(20, 200), entry(20)], { moveTypes: ["best"], minCpSwing: 100 })).toEqual([]);
  });

  it.each([
    [0, 2000, 420, 1200],
    [null, 2000, 420, 1950],
    [0, 0, 420, 600],
    [1800, 1800, 25, 1700],
  ])("rates a game rated %s / %s with a loss of %i at %i", (white, black, after, rating) => {
    const types = { moveTypes: ["blunder", "excellent", "good"] as GeneratorConfig["moveTypes"], minCpSwing: 0 };
    expect(quick(analysis([20, 20, after]), types, game(white, black))[0].rating).toBe(rating);
  });
});
