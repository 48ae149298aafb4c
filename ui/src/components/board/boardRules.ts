// What the board shows and allows for a position: destinations, promotions, the last move,
// material, the evaluation bar's share and the reason a position cannot be played.
import { Chess } from "chessops/chess";
import { chessgroundDests } from "chessops/compat";
import { parseFen } from "chessops/fen";
import type { Role, SquareName } from "chessops/types";
import { makeSquare, parseSquare } from "chessops/util";
import { materialBalance, type Color, type TreeNode } from "../../chess/tree";
import type { Score } from "../../chess/evaluation";
import { winChance } from "../../chess/evaluation";
import { positionErrorKey } from "../../utils/positionError";

export type Dests = Map<SquareName, SquareName[]>;

/** Legal destinations by origin, castling both as king two squares and as king onto rook;
 * with `forcedEnPassant`, an en passant capture that can be made is the only move. */
export function boardDests(pos: Chess, options: { forcedEnPassant?: boolean; chess960?: boolean } = {}): Dests {
  const dests = chessgroundDests(pos, { chess960: options.chess960 }) as Dests;
  if (!options.forcedEnPassant || pos.epSquare === undefined) return dests;
  const ep = makeSquare(pos.epSquare);
  const capturers = [...dests].filter(
    ([from, to]) => to.includes(ep) && pos.board.get(parseSquare(from)!)?.role === "pawn",
  );
  if (capturers.length === 0) return dests;
  return new Map(capturers.map(([from]) => [from, [ep]]));
}

/** Whether the side to move's pawn goes from `from` to its last rank at `to`. */
export function isPromotion(pos: Chess, from: SquareName, to: SquareName): boolean {
  const piece = pos.board.get(parseSquare(from)!);
  if (piece?.role !== "pawn" || piece.color !== pos.turn) return false;
  return to[1] === (pos.turn === "white" ? "8" : "1");
}

/** The squares of the node's move as the board marks them: castling (stored king onto rook)
 * goes from the king's square to its target square. */
export function lastMoveSquares(node: TreeNode): [SquareName, SquareName] | null {
  if (!node.move) return null;
  const from = makeSquare(node.move.from);
  const rank = node.halfMoves % 2 === 1 ? "1" : "8";
  if (node.san?.startsWith("O-O-O")) return [from, `c${rank}` as SquareName];
  if (node.san?.startsWith("O-O")) return [from, `g${rank}` as SquareName];
  return [from, makeSquare(node.move.to)];
}

export type MaterialRole = Exclude<Role, "king">;
/** Pieces drawn in this order, cheapest first. */
export const MATERIAL_ROLES: readonly MaterialRole[] = ["pawn", "knight", "bishop", "rook", "queen"];

/** The pieces a side has in excess of the other's, one entry per piece, and how many pawn
 * units it is ahead (0 when it is not). */
export function materialExcess(fen: string, color: Color): { pieces: MaterialRole[]; lead: number } {
  const balance = materialBalance(fen);
  if (!balance) return { pieces: [], lead: 0 };
  const sign = color === "white" ? 1 : -1;
  const pieces: MaterialRole[] = [];
  for (const role of MATERIAL_ROLES) for (let i = 0; i < balance[role] * sign; i++) pieces.push(role);
  return { pieces, lead: Math.max(0, balance.diff * sign) };
}

/** White's part of the evaluation bar in percent, or null without a score. A mate, or a
 * tablebase win, fills the bar for its side. */
export function whiteShare(score: Score | null): number | null {
  if (!score) return null;
  const { type, value } = score.value;
  if (type === "cp") return winChance(value);
  return value > 0 ? 100 : 0;
}

/** The translation key of why the FEN is not a playable position, or null when it is one. */
export function positionProblem(fen: string): string | null {
  const setup = parseFen(fen.trim());
  if (setup.isErr) return positionErrorKey(setup.error);
  const pos = Chess.fromSetup(setup.value);
  return pos.isErr ? positionErrorKey(pos.error) : null;
}

/** The board's placement with the other fields of `fen`: the position an edit of the pieces makes. */
export function withPlacement(fen: string, placement: string): string {
  const fields = fen.trim().split(/\s+/);
  return [placement, ...fields.slice(1)].join(" ");
}
