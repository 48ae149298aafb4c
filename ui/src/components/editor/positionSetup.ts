// Whether a position set up by hand can start a puzzle or an analysis: its errors and
// warnings, its piece counts, and the FEN without the castling rights and en passant square
// that the position cannot hold.
import { Castles, Chess } from "chessops/chess";
import { makeFen, parseFen } from "chessops/fen";
import type { Setup } from "chessops/setup";
import { SquareSet } from "chessops/squareSet";
import { attacks, ray } from "chessops/attacks";
import type { Color, Role } from "chessops/types";
import { squareRank } from "chessops/util";

export type PositionErrorType =
  | "invalid_fen"
  | "missing_white_king"
  | "multiple_white_kings"
  | "missing_black_king"
  | "multiple_black_kings"
  | "pawn_on_back_rank"
  | "too_many_white_pieces"
  | "too_many_black_pieces"
  | "too_many_white_pawns"
  | "too_many_black_pawns"
  | "both_in_check"
  | "illegal_position";

export type ValidationResult = {
  valid: boolean;
  errors: { type: PositionErrorType; message: string }[];
  warnings: string[];
};

export const STALEMATE_WARNING = "Position is stalemate - not a valid puzzle starting position";
export const CHECKMATE_WARNING = "Position is already checkmate (mate in 0)";

const COLORS: readonly Color[] = ["white", "black"];
const ROLES: readonly Role[] = ["king", "queen", "rook", "bishop", "knight", "pawn"];

export type PieceCounts = Record<Color, Record<Role, number>>;

function countsOf(setup: Setup): PieceCounts {
  const side = (color: Color) =>
    Object.fromEntries(ROLES.map((role) => [role, setup.board.pieces(color, role).size()])) as Record<Role, number>;
  return { white: side("white"), black: side("black") };
}

/** The number of each kind of piece per colour, or null for a FEN that does not read. */
export function pieceCounts(fen: string): PieceCounts | null {
  const setup = parseFen(fen.trim());
  return setup.isOk ? countsOf(setup.value) : null;
}

const attackersOf = (setup: Setup, square: number, by: Color, occupied: SquareSet) => {
  let found = SquareSet.empty();
  const board = setup.board;
  for (const role of ROLES) {
    const pieces = board.pieces(by, role);
    for (const from of pieces) if (attacks({ color: by, role }, from, occupied).has(square)) found = found.with(from);
  }
  return found;
};

/** The reasons, beyond those of the table, for which the rules refuse the position: checks no
 * last move can give, and more promoted pieces than missing pawns. */
function refusals(setup: Setup): string[] {
  const reasons: string[] = [];
  const us = setup.turn;
  const them: Color = us === "white" ? "black" : "white";
  const king = setup.board.kingOf(us);
  const occupied = setup.board.occupied;
  if (king !== undefined) {
    const checkers = attackersOf(setup, king, them, occupied);
    if (checkers.nonEmpty()) {
      const [a, b] = [checkers.first()!, checkers.last()!];
      const ep = validEpSquare(setup);
      let impossible: boolean;
      if (ep !== undefined) {
        // The double push gave the check itself, or uncovered a slider's.
        const forward = us === "white" ? 8 : -8;
        const pushedTo = ep - forward;
        const pushedFrom = ep + forward;
        const before = occupied.without(pushedTo).with(pushedFrom);
        impossible = a !== b || (a !== pushedTo && attackersOf(setup, king, them, before).nonEmpty());
      } else {
        impossible = a !== b && (checkers.size() > 2 || ray(a, b).has(king));
      }
      if (impossible) reasons.push("illegal position: impossible check");
    }
  }
  for (const color of COLORS) if (!standardMaterial(setup, color)) reasons.push("illegal position: too much material");
  return [...new Set(reasons)];
}

/** Whether the side's pieces could come from the initial army with its pawns promoted. */
function standardMaterial(setup: Setup, color: Color): boolean {
  const board = setup.board;
  const own = (role: Role) => board.pieces(color, role);
  const bishops = own("bishop");
  const light = bishops.intersect(SquareSet.lightSquares()).size();
  const dark = bishops.intersect(SquareSet.darkSquares()).size();
  const promoted =
    Math.max(0, own("queen").size() - 1) +
    Math.max(0, own("rook").size() - 2) +
    Math.max(0, own("knight").size() - 2) +
    Math.max(0, light - 1) +
    Math.max(0, dark - 1);
  return own("pawn").size() + promoted <= 8;
}

/** The en passant square when a pawn of the other side could just have passed it. */
function validEpSquare(setup: Setup): number | undefined {
  const ep = setup.epSquare;
  if (ep === undefined) return undefined;
  const us = setup.turn;
  const forward = us === "white" ? 8 : -8;
  if (squareRank(ep) !== (us === "white" ? 5 : 2)) return undefined;
  const pawn = setup.board.get(ep - forward);
  if (pawn?.role !== "pawn" || pawn.color === us) return undefined;
  if (setup.board.occupied.has(ep) || setup.board.occupied.has(ep + forward)) return undefined;
  return ep;
}

/** The FEN with only the castling rights and en passant square the position can hold; a FEN
 * that does not read is returned as it is. */
export function heldFen(fen: string): string {
  const read = parseFen(fen.trim());
  if (read.isErr) return fen;
  const setup = read.value;
  return makeFen({
    ...setup,
    castlingRights: Castles.fromSetup(setup).castlingRights,
    epSquare: validEpSquare(setup),
  });
}

const KING_ERRORS: Record<Color, [PositionErrorType, string, PositionErrorType, string]> = {
  white: [
    "missing_white_king",
    "Position must have exactly one white king",
    "multiple_white_kings",
    "Position cannot have more than one white king",
  ],
  black: [
    "missing_black_king",
    "Position must have exactly one black king",
    "multiple_black_kings",
    "Position cannot have more than one black king",
  ],
};

/** The position's errors in a fixed order, and its warnings. */
export function validatePosition(fen: string): ValidationResult {
  const read = parseFen(fen.trim());
  if (read.isErr)
    return { valid: false, errors: [{ type: "invalid_fen", message: "Invalid FEN string" }], warnings: [] };
  const setup = read.value;
  const counts = countsOf(setup);
  const errors: ValidationResult["errors"] = [];
  const warnings: string[] = [];
  for (const color of COLORS) {
    const [missing, missingText, multiple, multipleText] = KING_ERRORS[color];
    if (counts[color].king === 0) errors.push({ type: missing, message: missingText });
    else if (counts[color].king > 1) errors.push({ type: multiple, message: multipleText });
  }
  const backRanks = SquareSet.backranks();
  for (const color of COLORS)
    if (setup.board.pieces(color, "pawn").intersects(backRanks))
      errors.push({ type: "pawn_on_back_rank", message: "Pawns cannot be on the first or eighth rank" });
  for (const color of COLORS) {
    const total = ROLES.reduce((sum, role) => sum + counts[color][role], 0);
    if (total > 16)
      errors.push({
        type: color === "white" ? "too_many_white_pieces" : "too_many_black_pieces",
        message: `${color === "white" ? "White" : "Black"} cannot have more than 16 pieces`,
      });
  }
  for (const color of COLORS)
    if (counts[color].pawn > 8)
      errors.push({
        type: color === "white" ? "too_many_white_pawns" : "too_many_black_pawns",
        message: `${color === "white" ? "White" : "Black"} cannot have more than 8 pawns`,
      });

  if (counts.white.king === 1 && counts.black.king === 1) {
    const pos = Chess.fromSetup({ ...setup, epSquare: validEpSquare(setup) });
    if (pos.isErr && pos.error.message === "ERR_OPPOSITE_CHECK")
      errors.push({ type: "both_in_check", message: "The side not to move cannot be in check" });
    const refused = refusals(setup);
    for (const message of refused) errors.push({ type: "illegal_position", message });
    if (pos.isOk && refused.length === 0) {
      if (pos.value.isStalemate()) warnings.push(STALEMATE_WARNING);
      else if (pos.value.isCheckmate()) warnings.push(CHECKMATE_WARNING);
    }
  }
  return { valid: errors.length === 0, errors, warnings };
}

/** Whether the position may start a puzzle or an analysis: valid and without warnings. */
export const usablePosition = (result: ValidationResult) => result.valid && result.warnings.length === 0;
