// The position editor's edits of a FEN: castling rights by castling rook, the side to move,
// a piece put on a square, and the square under a point of the board.
import { INITIAL_FEN, makeFen, parseFen } from "chessops/fen";
import type { Setup } from "chessops/setup";
import type { Color, Piece, SquareName } from "chessops/types";
import { SquareSet } from "chessops/squareSet";
import { makeSquare, parseSquare, squareRank } from "chessops/util";

export { INITIAL_FEN };
export const EMPTY_FEN = "8/8/8/8/8/8/8/8 w - - 0 1";

export const WINGS = ["k", "q"] as const;
export type Wing = (typeof WINGS)[number];
/** Per side and wing: whether the castling rights hold that wing's castling rook. */
export type CastlingBoxes = Record<Color, Record<Wing, boolean>>;

/** The castling rook of a wing: the outermost rook of that colour on the king's rank on that
 * side of the king, the one a "K" or "Q" right names; undefined without one. */
export function castlingRook(setup: Setup, color: Color, wing: Wing): number | undefined {
  const king = setup.board.kingOf(color);
  if (king === undefined) return undefined;
  const rooks = [...setup.board.pieces(color, "rook")].filter(
    (sq) => squareRank(sq) === squareRank(king) && (wing === "q" ? sq < king : sq > king),
  );
  return wing === "q" ? rooks[0] : rooks[rooks.length - 1];
}

function boxesOf(setup: Setup): CastlingBoxes {
  const box = (color: Color, wing: Wing) => {
    const rook = castlingRook(setup, color, wing);
    return rook !== undefined && setup.castlingRights.has(rook);
  };
  return {
    white: { k: box("white", "k"), q: box("white", "q") },
    black: { k: box("black", "k"), q: box("black", "q") },
  };
}

/** The four boxes of a FEN, or null when it does not read. */
export function castlingBoxes(fen: string): CastlingBoxes | null {
  const setup = parseFen(fen.trim());
  return setup.isOk ? boxesOf(setup.value) : null;
}

/** The setup's rights made again from the boxes: a right without a castling rook goes. */
function withBoxes(setup: Setup, boxes: CastlingBoxes): Setup {
  let rights = SquareSet.empty();
  for (const color of ["white", "black"] as const)
    for (const wing of WINGS) {
      const rook = castlingRook(setup, color, wing);
      if (boxes[color][wing] && rook !== undefined) rights = rights.with(rook);
    }
  return { ...setup, castlingRights: rights };
}

/** Applies `change` to the FEN's setup and rebuilds the castling rights from the boxes the
 * result shows; a FEN that does not read is returned as it is. */
function edited(fen: string, change: (setup: Setup) => Setup = (s) => s): string {
  const read = parseFen(fen.trim());
  if (read.isErr) return fen;
  const setup = change(read.value);
  return makeFen(withBoxes(setup, boxesOf(setup)));
}

/** The FEN after an edit of its pieces, its rights cleaned of wings that lost their rook. */
export const cleanedFen = (fen: string) => edited(fen);

/** The FEN with one wing's castling right set or cleared. */
export function withCastling(fen: string, color: Color, wing: Wing, on: boolean): string {
  const read = parseFen(fen.trim());
  if (read.isErr) return fen;
  const boxes = boxesOf(read.value);
  boxes[color] = { ...boxes[color], [wing]: on };
  return makeFen(withBoxes(read.value, boxes));
}

export function withTurn(fen: string, turn: Color): string {
  return edited(fen, (setup) => ({ ...setup, turn, epSquare: setup.turn === turn ? setup.epSquare : undefined }));
}

/** The FEN with `piece` on `square`, replacing what stood there. */
export function withPiece(fen: string, square: SquareName, piece: Piece): string {
  return edited(fen, (setup) => {
    const board = setup.board.clone();
    board.set(parseSquare(square), piece);
    return { ...setup, board };
  });
}

export type Bounds = { left: number; top: number; width: number; height: number };

/** The square under a point of the board, its bounds divided into 8 × 8 as the orientation
 * lays them out; null off the board. */
export function squareAtPoint(bounds: Bounds, x: number, y: number, orientation: Color): SquareName | null {
  const column = Math.floor(((x - bounds.left) / bounds.width) * 8);
  const row = Math.floor(((y - bounds.top) / bounds.height) * 8);
  if (!(column >= 0 && column < 8 && row >= 0 && row < 8)) return null;
  const file = orientation === "white" ? column : 7 - column;
  const rank = orientation === "white" ? 7 - row : row;
  return makeSquare(rank * 8 + file);
}
