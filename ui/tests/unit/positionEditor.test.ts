// The position editor's edits: castling rights by castling rook, the side to move, pieces
// dropped from the palette onto the square under the pointer, and the FEN field's reading.
import { describe, expect, it } from "vitest";
import { readFenText } from "../../src/components/editor/FenField";
import {
  castlingBoxes,
  cleanedFen,
  squareAtPoint,
  withCastling,
  withPiece,
  withTurn,
} from "../../src/components/editor/positionEdits";

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const box = (white: string, black: string) => ({
  white: { k: white.includes("k"), q: white.includes("q") },
  black: { k: black.includes("k"), q: black.includes("q") },
});

describe("castling boxes", () => {
  it.each([
    [START, box("kq", "kq")],
    ["r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", box("k", "q")],
    // A right whose wing has no rook shows unchecked.
    ["r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", box("k", "q")],
    // Two rooks on a wing: "K" names the outer one, which the box follows.
    ["4k3/8/8/8/8/8/8/4KR1R w K - 0 1", box("k", "")],
    // A king off its first rank has no castling rook at all.
    ["4k3/8/8/8/8/8/4K3/R6R w - - 0 1", box("", "")],
  ])("%s", (fen, boxes) => {
    expect(castlingBoxes(fen)).toEqual(boxes);
  });

  it("does not read a broken FEN", () => {
    expect(castlingBoxes("rnbqkbnr/pppppppp w")).toBeNull();
  });

  it.each([
    [START, "white", "k", false, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Qkq - 0 1"],
    [START, "black", "q", false, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQk - 0 1"],
    ["r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", "white", "q", true, "r3k2r/8/8/8/8/8/8/R3K2R w Q - 0 1"],
    // Checking a wing without a rook gives no right.
    ["4k3/8/8/8/8/8/8/4K2R w K - 0 1", "white", "q", true, "4k3/8/8/8/8/8/8/4K2R w K - 0 1"],
  ] as const)("%s: %s %s set to %s", (fen, color, wing, on, expected) => {
    expect(withCastling(fen, color, wing, on)).toBe(expected);
  });

  it("drops the right of a wing whose rook was removed, and only that one", () => {
    const withoutRook = withPiece(START, "h1", { color: "white", role: "bishop" });
    expect(withoutRook).toBe("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNB w Qkq - 0 1");
    expect(castlingBoxes(withoutRook)?.white).toEqual({ k: false, q: true });
    expect(cleanedFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w KQkq - 0 1")).toBe(
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w Qkq - 0 1",
    );
  });

  it("sets the side to move and forgets an en passant square of the other side", () => {
    const fen = "rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 2";
    expect(withTurn(fen, "white")).toBe("rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR w KQkq - 0 2");
    expect(withTurn(fen, "black")).toBe(fen);
  });
});

describe("palette drops", () => {
  const bounds = { left: 100, top: 50, width: 400, height: 400 };
  it.each([
    [125, 75, "white", "a8"],
    [125, 75, "black", "h1"],
    [475, 425, "white", "h1"],
    [475, 425, "black", "a8"],
    [310, 260, "white", "e4"],
    [310, 260, "black", "d5"],
    [100, 449.9, "white", "a1"],
    // Off the board, on any side.
    [99, 200, "white", null],
    [500, 200, "black", null],
    [300, 49, "white", null],
    [300, 450, "black", null],
  ] as const)("(%s, %s) with %s below is %s", (x, y, orientation, square) => {
    expect(squareAtPoint(bounds, x, y, orientation)).toBe(square);
  });

  it("puts the piece on the square, replacing what stood there", () => {
    expect(withPiece(START, "e4", { color: "black", role: "queen" })).toBe(
      "rnbqkbnr/pppppppp/8/8/4q3/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    );
    expect(withPiece(START, "a8", { color: "white", role: "knight" })).toBe(
      "Nnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQk - 0 1",
    );
  });
});

describe("the FEN field", () => {
  it.each([
    ["  8/8/8/8/8/8/8/8 w - - 0 1 ", { fen: "8/8/8/8/8/8/8/8 w - - 0 1" }],
    ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", { error: "Errors.InvalidTurn" }],
    ["rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", { error: "Errors.InvalidBoard" }],
    ["Sicilian", { error: "Errors.InvalidBoard" }],
  ])("%s reads as %o", (text, expected) => {
    expect(readFenText(text)).toEqual(expected);
  });
});
