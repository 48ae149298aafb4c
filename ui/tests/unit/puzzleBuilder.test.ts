// The puzzle builder's rules: the engine score's text, the hand-over from a board, which
// positions can start a puzzle, the stepper's clicks, and the line in move pairs.
import { describe, expect, it } from "vitest";
import type { UciScoreValue } from "../../src/bindings";
import {
  isUsablePosition,
  movePairs,
  puzzleRecord,
  defaultMetadata,
  sanLine,
  scoreText,
  stageTarget,
  takeHandOver,
} from "../../src/components/puzzleBuilder/builder";
import { INITIAL_FEN } from "../../src/chess/tree";

const AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
const MATED = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
const STALEMATE = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";

describe("the puzzle builder", () => {
  it.each([
    [{ type: "cp", value: 0 }, "+0.00"],
    [{ type: "cp", value: 150 }, "+1.50"],
    [{ type: "cp", value: -45 }, "-0.45"],
    [{ type: "mate", value: 3 }, "M3"],
    [{ type: "mate", value: -3 }, "M-3"],
  ] as [UciScoreValue, string][])("writes the score %j as %s", (score, text) => {
    expect(scoreText(score)).toBe(text);
  });

  it.each([
    [JSON.stringify({ fen: AFTER_E4 }), AFTER_E4],
    [JSON.stringify({ fen: STALEMATE }), null],
    [JSON.stringify({ fen: MATED }), null],
    [JSON.stringify({ fen: 3 }), null],
    ["not json", null],
    [null, null],
  ])("takes the hand-over %s once", (stored, fen) => {
    const key = "puzzle-builder-init:0badcafe";
    if (stored !== null) sessionStorage.setItem(key, stored);
    expect(takeHandOver("0badcafe")).toBe(fen);
    expect(sessionStorage.getItem(key)).toBeNull();
  });

  it.each([
    [INITIAL_FEN, true],
    ["8/8/8/8/8/8/8/8 w - - 0 1", false],
    ["4k3/8/8/8/8/8/8/KK6 w - - 0 1", false],
    ["P3k3/8/8/8/8/8/8/4K3 w - - 0 1", false],
    ["4k3/8/8/8/8/8/4Q3/4K3 w - - 0 1", false],
    [MATED, false],
    [STALEMATE, false],
  ])("finds %s usable: %s", (fen, usable) => {
    expect(isUsablePosition(fen)).toBe(usable);
  });

  it.each([
    [0, "preview", null],
    [0, "metadata", "setup"],
    [1, "manual", "solution-mode"],
    [1, "setup", null],
    [2, "preview", "metadata"],
    [2, "engine", null],
    [3, "metadata", null],
  ] as const)("a click on stage %i from %s leads to %s", (stage, from, to) => {
    expect(stageTarget(stage, from)).toBe(to);
  });

  it("writes the line in pairs from the side to move and stores it joined", () => {
    const sans = sanLine(AFTER_E4, ["e7e5", "g1f3", "b8c6", "e1e3"]);
    expect(sans).toEqual(["e5", "Nf3", "Nc6"]);
    expect(movePairs(AFTER_E4, sans)).toEqual([
      { number: 1, black: "e5" },
      { number: 2, white: "Nf3", black: "Nc6" },
    ]);
    expect(puzzleRecord(AFTER_E4, ["e7e5", "g1f3"], { ...defaultMetadata(), rating: 2000, title: "x" })).toEqual({
      fen: AFTER_E4,
      moves: "e7e5 g1f3",
      rating: 2000,
      ratingDeviation: 100,
      popularity: 0,
      nbPlays: 0,
    });
  });
});
