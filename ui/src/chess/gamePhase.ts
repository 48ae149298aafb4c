// The phase of a game from its position's material and move number.

export const GAME_PHASES = ["opening", "middlegame", "endgame"] as const;
export type GamePhase = (typeof GAME_PHASES)[number];

const VALUES: Record<string, number> = { q: 9, r: 5, b: 3, n: 3, p: 1, k: 0 };

/** "endgame" with at most 50 points of material (60 without queens), "opening" with at least
 * 62 up to move 15, else "middlegame". The initial position holds 78. */
export function gamePhase(fen: string): GamePhase {
  const fields = fen.trim().split(/\s+/);
  let material = 0;
  let queens = false;
  for (const c of fields[0] ?? "") {
    const lower = c.toLowerCase();
    material += VALUES[lower] ?? 0;
    if (lower === "q") queens = true;
  }
  const fullMoves = Number.parseInt(fields[5] ?? "", 10);
  const moveNumber = Number.isNaN(fullMoves) ? 1 : fullMoves;
  if (material <= 50 || (!queens && material <= 60)) return "endgame";
  if (material >= 62 && moveNumber <= 15) return "opening";
  return "middlegame";
}
