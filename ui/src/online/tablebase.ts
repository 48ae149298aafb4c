// The endgame tablebase: the verdict of a position with few pieces and of each legal move.
import type { Color } from "../chess/tree";
import { serviceUrl } from "../services";
import { runCache } from "./cache";

export const TABLEBASE_CATEGORIES = [
  "win",
  "unknown",
  "maybe-win",
  "cursed-win",
  "draw",
  "blessed-loss",
  "maybe-loss",
  "loss",
] as const;
/** Seen from the side to move. */
export type TablebaseCategory = (typeof TABLEBASE_CATEGORIES)[number];

export type TablebaseMove = {
  uci: string;
  san: string;
  /** Seen from the side to move after the move. */
  category: TablebaseCategory;
  dtz?: number | null;
  dtm?: number | null;
};

export type TablebaseAnswer = {
  category: TablebaseCategory;
  dtz?: number | null;
  dtm?: number | null;
  moves: TablebaseMove[];
};

export type Verdict = { text: "White wins" | "Black wins" | "Draw" | "Unknown"; color: "white" | "black" | "gray" };

const other = (color: Color): Color => (color === "white" ? "black" : "white");
const win = (color: Color): Verdict => ({ text: color === "white" ? "White wins" : "Black wins", color });

/** The verdict of a category seen from `side`. */
export function verdictOf(category: TablebaseCategory, side: Color): Verdict {
  switch (category) {
    case "win":
      return win(side);
    case "loss":
      return win(other(side));
    case "draw":
    case "blessed-loss":
    case "cursed-win":
      return { text: "Draw", color: "gray" };
    default:
      return { text: "Unknown", color: "gray" };
  }
}

/** Categories whose verdict the 50-move rule decides or may decide. */
export const FIFTY_MOVE_RULE: readonly TablebaseCategory[] = ["blessed-loss", "cursed-win", "maybe-win", "maybe-loss"];

/** A move's verdict: "Draw", "Unknown", else the distance to mate, else to zeroing. */
export function moveVerdictText(move: TablebaseMove): string {
  const { text } = verdictOf(move.category, "white");
  if (text === "Draw" || text === "Unknown") return text;
  if (typeof move.dtm === "number") return `DTM ${Math.abs(move.dtm)}`;
  return `DTZ ${Math.abs(move.dtz ?? 0)}`;
}

/** The moves with the opponent's losses first and its wins last, the rest as answered. */
export function orderedMoves(moves: readonly TablebaseMove[]): TablebaseMove[] {
  const rank = (move: TablebaseMove) => (move.category === "loss" ? 0 : move.category === "win" ? 2 : 1);
  return moves
    .map((move, index) => ({ move, index }))
    .sort((a, b) => rank(a.move) - rank(b.move) || a.index - b.index)
    .map(({ move }) => move);
}

const answers = runCache<TablebaseAnswer>();

/** The tablebase's answer for a position; cached per FEN. */
export function fetchTablebase(fen: string): Promise<TablebaseAnswer> {
  return answers(fen, async () => {
    const response = await fetch(`${serviceUrl("tablebase")}/standard?fen=${encodeURIComponent(fen)}`);
    if (!response.ok) throw new Error(`Failed to load tablebase info for ${fen} - ${response.status}`);
    return (await response.json()) as TablebaseAnswer;
  });
}
