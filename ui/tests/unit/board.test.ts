// What the board panel works out for a position: destinations, promotions, the last move's
// squares, material, the evaluation bar's share, clocks and the reason a position is unplayable.
import { describe, expect, it } from "vitest";
import type { Score } from "../../src/chess/evaluation";
import { defaultTree, newNode, positionOf } from "../../src/chess/tree";
import {
  boardDests,
  isPromotion,
  lastMoveSquares,
  materialExcess,
  positionProblem,
  whiteShare,
} from "../../src/components/board/boardRules";
import { clockTimes, formatClock, parseTimeControl } from "../../src/components/board/clocks";

const pos = (fen: string) => positionOf(fen)!;
const cp = (value: number): Score => ({ value: { type: "cp", value }, wdl: null });
const mate = (value: number): Score => ({ value: { type: "mate", value }, wdl: null });

describe("destinations", () => {
  it("offers the legal moves, castling both as king two squares and king onto rook", () => {
    const start = boardDests(pos("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"));
    expect([...start.values()].flat()).toHaveLength(20);
    const castles = boardDests(pos("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"));
    expect(castles.get("e1")).toEqual(expect.arrayContaining(["a1", "c1", "g1", "h1"]));
    // A king in check may not castle.
    expect(boardDests(pos("r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1")).get("e1")).not.toContain("g1");
  });

  it("makes an en passant capture the only move when it is forced", () => {
    const fen = "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3";
    expect(boardDests(pos(fen), { forcedEnPassant: true })).toEqual(new Map([["e5", ["f6"]]]));
    expect(boardDests(pos(fen)).size).toBeGreaterThan(1);
    // Without a capture to make, forcing changes nothing.
    const none = "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3";
    expect(boardDests(pos(none), { forcedEnPassant: true })).toEqual(boardDests(pos(none)));
  });
});

describe("promotion", () => {
  it.each([
    ["8/4P1k1/8/8/8/8/8/4K3 w - - 0 1", "e7", "e8", true],
    ["3r4/4P1k1/8/8/8/8/8/4K3 w - - 0 1", "e7", "d8", true],
    ["4k3/8/8/8/8/8/4p3/K7 b - - 0 1", "e2", "e1", true],
    ["8/6k1/4P3/8/8/8/8/4K3 w - - 0 1", "e6", "e7", false],
    ["8/4N1k1/8/8/8/8/8/4K3 w - - 0 1", "e7", "c8", false],
    // The pawn of the side not to move does not promote.
    ["8/4P1k1/8/8/8/8/8/4K3 b - - 0 1", "e7", "e8", false],
  ] as const)("%s %s-%s is a promotion: %s", (fen, from, to, expected) => {
    expect(isPromotion(pos(fen), from, to)).toBe(expected);
  });
});

describe("last move", () => {
  it("marks castling from the king's square to its target square, other moves as made", () => {
    const castle = newNode({ fen: "", move: { from: 4, to: 7 }, san: "O-O", halfMoves: 1 });
    expect(lastMoveSquares(castle)).toEqual(["e1", "g1"]);
    const long = newNode({ fen: "", move: { from: 60, to: 56 }, san: "O-O-O", halfMoves: 2 });
    expect(lastMoveSquares(long)).toEqual(["e8", "c8"]);
    expect(lastMoveSquares(newNode({ fen: "", move: { from: 12, to: 28 }, san: "e4", halfMoves: 1 }))).toEqual([
      "e2",
      "e4",
    ]);
    expect(lastMoveSquares(defaultTree().root)).toBeNull();
  });
});

describe("material", () => {
  it.each([
    ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "white", [], 0],
    ["4k3/8/8/8/8/8/8/4KN2 w - - 0 1", "white", ["knight"], 3],
    // A knight for a pawn: one knight in excess, two pawn units ahead.
    ["4k3/p7/8/8/8/8/8/4KN2 w - - 0 1", "white", ["knight"], 2],
    ["4k3/p7/8/8/8/8/8/4KN2 w - - 0 1", "black", ["pawn"], 0],
    ["q3k3/8/8/8/8/8/8/R2RK3 w - - 0 1", "white", ["rook", "rook"], 1],
    ["q3k3/8/8/8/8/8/8/R2RK3 w - - 0 1", "black", ["queen"], 0],
  ] as const)("%s for %s", (fen, color, pieces, lead) => {
    expect(materialExcess(fen, color)).toEqual({ pieces, lead });
  });
});

describe("evaluation bar", () => {
  it.each([
    [null, null],
    [cp(0), 50],
    [mate(2), 100],
    [mate(-3), 0],
    [{ value: { type: "dtz", value: -12 }, wdl: null } as Score, 0],
  ])("%o fills %s percent for White", (score, share) => {
    expect(whiteShare(score)).toBe(share);
  });

  it("follows the win chance for centipawns", () => {
    expect(whiteShare(cp(1000))!).toBeCloseTo(97.5, 1);
    expect(whiteShare(cp(-300))!).toBeLessThan(30);
  });
});

describe("invalid positions", () => {
  it.each([
    ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", null],
    ["8/8/8/8/8/8/8/8 w - - 0 1", "Errors.EmptyBoard"],
    ["4k3/8/8/8/8/8/8/8 w - - 0 1", "Errors.InvalidKings"],
    ["4k3/8/8/8/8/8/8/4KQ2 b - - 0 1", null],
    ["4k3/4Q3/8/8/8/8/8/4K3 w - - 0 1", "Errors.OppositeCheck"],
    ["P3k3/8/8/8/8/8/8/4K3 w - - 0 1", "Errors.PawnsOnBackrank"],
    ["4k3/8/8/8/8/8/8/4K3 w - - x 1", "Errors.InvalidHalfmoves"],
    ["4k3/8/8/8/8/8/8/4K3 q - - 0 1", "Errors.InvalidTurn"],
    ["4k3/8/8/9/8/8/8/4K3 w - - 0 1", "Errors.InvalidBoard"],
  ])("%s: %s", (fen, key) => {
    expect(positionProblem(fen)).toBe(key);
  });
});

describe("clocks", () => {
  it("reads time controls into periods of milliseconds", () => {
    expect(parseTimeControl("40/5400+30:1800+30")).toEqual([
      { moves: 40, base: 5_400_000, increment: 30_000 },
      { base: 1_800_000, increment: 30_000 },
    ]);
    expect(parseTimeControl("300")).toEqual([{ base: 300_000, increment: 0 }]);
    expect(parseTimeControl("-")).toEqual([]);
    expect(parseTimeControl(undefined)).toEqual([]);
  });

  it.each([
    [300_000, "05:00"],
    [3_723_000, "1:02:03"],
    [9_500, "00:09.5"],
    [60_000, "01:00"],
    [undefined, "0:00"],
  ])("%s ms shows %s", (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });

  it("shows the mover's own last clock, the other side's current one, and the base at the start", () => {
    const { root, headers } = defaultTree();
    const timed = { ...headers, time_control: "300+2" };
    const first = newNode({ fen: "", move: null, san: "e4", halfMoves: 1, clock: 299_000 });
    const second = newNode({ fen: "", move: null, san: "e5", halfMoves: 2, clock: 298_000 });
    const at = (node: typeof root, parent: typeof root | null) =>
      clockTimes({ headers: timed, node, parent, startHalfMoves: 0, firstClock: 299_000 });
    expect(at(root, null).white).toEqual({ time: 300_000, base: 300_000 });
    expect(at(first, root)).toEqual({
      white: { time: 299_000, base: 300_000 },
      black: { time: 300_000, base: 300_000 },
    });
    expect(at(second, first)).toEqual({
      white: { time: 299_000, base: 300_000 },
      black: { time: 298_000, base: 300_000 },
    });
    // Without a control the bar measures against the first move's clock; given times win.
    const free = clockTimes({
      headers,
      node: second,
      parent: first,
      startHalfMoves: 0,
      firstClock: 299_000,
      whiteTime: 5,
    });
    expect(free).toEqual({ white: { time: 5, base: 299_000 }, black: { time: 298_000, base: 299_000 } });
  });
});
