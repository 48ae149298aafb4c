// The setup editor's judgement of a position: its errors in order, its warnings, the piece
// counts, and the FEN handed on without rights the position cannot hold.
import { describe, expect, it } from "vitest";
import { heldFen, pieceCounts, usablePosition, validatePosition } from "../../src/components/editor/positionSetup";

const IMPOSSIBLE = "illegal position: impossible check";

describe("validatePosition", () => {
  it.each<[string, string, string[], string[]]>([
    ["the start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", [], []],
    ["an unreadable FEN", "not a fen", ["invalid_fen"], []],
    ["an empty board", "8/8/8/8/8/8/8/8 w - - 0 1", ["missing_white_king", "missing_black_king"], []],
    // Two kings are never handed to the rules: no check error, no warning.
    ["two white kings", "k7/8/8/8/8/8/8/KK6 w - - 0 1", ["multiple_white_kings"], []],
    [
      "back-rank pawns, one error per colour",
      "k2P3P/8/8/8/8/8/8/K3p3 w - - 0 1",
      ["pawn_on_back_rank", "pawn_on_back_rank"],
      [],
    ],
    ["nine white pawns", "k7/8/8/8/8/6P1/PPPPPPPP/K7 w - - 0 1", ["too_many_white_pawns", "illegal_position"], []],
    ["the side to move in check", "k7/8/8/8/8/8/8/R5K1 b - - 0 1", [], []],
    ["the side not to move in check", "k7/8/8/8/8/8/8/R5K1 w - - 0 1", ["both_in_check"], []],
    // Three checkers, and two on one line with the king: no last move gives either.
    ["too many checkers", "k7/8/8/8/8/1n6/1q6/K1r5 w - - 0 1", ["illegal_position"], []],
    ["two checkers in line with the king", "k7/8/8/8/8/8/8/r2K3r w - - 0 1", ["illegal_position"], []],
    ["a double check a move can give", "k3r3/8/8/8/8/3n4/8/4K3 w - - 0 1", [], []],
    [
      "stalemate",
      "k7/8/1Q6/8/8/8/8/7K b - - 0 1",
      [],
      ["Position is stalemate - not a valid puzzle starting position"],
    ],
    ["mate", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", [], ["Position is already checkmate (mate in 0)"]],
  ])("%s: %s", (_, fen, types, warnings) => {
    const result = validatePosition(fen);
    expect(result.errors.map((e) => e.type)).toEqual(types);
    expect(result.warnings).toEqual(warnings);
    expect(result.valid).toBe(types.length === 0);
  });

  it("gives the rules' text for a check no move can give, after the table's errors", () => {
    const result = validatePosition("k7/8/8/8/8/1n6/1q6/K1r5 w - - 0 1");
    expect(result.errors).toEqual([{ type: "illegal_position", message: IMPOSSIBLE }]);
    const aligned = validatePosition("k7/8/8/8/8/8/8/r2K3r w - - 0 1");
    expect(aligned.errors.map((e) => e.message)).toEqual([IMPOSSIBLE]);
  });

  it("tells a stalemate valid but not usable", () => {
    const stalemate = validatePosition("k7/8/1Q6/8/8/8/8/7K b - - 0 1");
    expect([stalemate.valid, usablePosition(stalemate)]).toEqual([true, false]);
  });
});

describe("pieceCounts", () => {
  it("counts each kind per colour", () => {
    expect(pieceCounts("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1")?.white).toEqual({
      king: 1,
      queen: 1,
      rook: 2,
      bishop: 2,
      knight: 2,
      pawn: 8,
    });
    expect(pieceCounts("nonsense")).toBeNull();
  });
});

describe("heldFen", () => {
  it.each([
    // Rights whose king or rook moved away go.
    ["r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", "r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1"],
    // An en passant square behind no pawn that just moved goes; one that can hold stays.
    ["4k3/8/8/8/8/8/8/4K3 w - e6 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"],
    ["4k3/8/8/4pP2/8/8/8/4K3 w - e6 0 1", "4k3/8/8/4pP2/8/8/8/4K3 w - e6 0 1"],
    ["not a fen", "not a fen"],
  ])("%s", (fen, held) => {
    expect(heldFen(fen)).toBe(held);
  });
});
