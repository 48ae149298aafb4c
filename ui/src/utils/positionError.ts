// Position and FEN errors of the board's rules library, named by their translation keys.
const KEYS: Record<string, string> = {
  ERR_EMPTY: "Errors.EmptyBoard",
  ERR_KINGS: "Errors.InvalidKings",
  ERR_OPPOSITE_CHECK: "Errors.OppositeCheck",
  ERR_PAWNS_ON_BACKRANK: "Errors.PawnsOnBackrank",
  ERR_BOARD: "Errors.InvalidBoard",
  ERR_CASTLING: "Errors.InvalidCastlingRights",
  ERR_EP_SQUARE: "Errors.InvalidEpSquare",
  ERR_FEN: "Errors.InvalidFen",
  ERR_FULLMOVES: "Errors.InvalidFullmoves",
  ERR_HALFMOVES: "Errors.InvalidHalfmoves",
  ERR_POCKETS: "Errors.InvalidPockets",
  ERR_REMAINING_CHECKS: "Errors.InvalidRemainingChecks",
  ERR_TURN: "Errors.InvalidTurn",
};

export function positionErrorKey(error: unknown): string {
  const code = error instanceof Error ? error.message : String(error);
  return KEYS[code] ?? "Errors.Unknown";
}
