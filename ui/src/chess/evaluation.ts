// Engine scores as text, win chance, centipawn loss, accuracy and move judgement.
import type { UciScore, UciScoreValue } from "../bindings";
import type { Annotation } from "./annotations";
import { isBasicAnnotation } from "./annotations";
import { type Color, mainlineNodes, moverColor, type TreeNode } from "./tree";

/** Always from White's point of view; "dtz" only for tablebase figures. */
export type ScoreValue = UciScoreValue | { type: "dtz"; value: number };
export type Score = Omit<UciScore, "value"> & { value: ScoreValue };

/** The score of a start position whose score is unknown. */
export const startScore: Score = { value: { type: "cp", value: 15 }, wdl: null };

/** A mate (or a tablebase win) counts as this many centipawns. */
export const MATE_CP = 1000;

export type MoveClassification =
  "best" | "excellent" | "good" | "inaccuracy" | "mistake" | "blunder" | "book" | "forced" | "great" | "miss";

export const MoveClassifications: Record<
  MoveClassification,
  { name: string; translationKey: string; color: string; symbol: string }
> = {
  best: { name: "Best", translationKey: "Review.Best", color: "green", symbol: "★" },
  excellent: { name: "Excellent", translationKey: "Review.Excellent", color: "teal", symbol: "✓" },
  good: { name: "Good", translationKey: "Review.Good", color: "lime", symbol: "○" },
  inaccuracy: { name: "Inaccuracy", translationKey: "Review.Inaccuracy", color: "yellow", symbol: "?!" },
  mistake: { name: "Mistake", translationKey: "Review.Mistake", color: "orange", symbol: "?" },
  blunder: { name: "Blunder", translationKey: "Review.Blunder", color: "red", symbol: "??" },
  book: { name: "Book", translationKey: "Review.Book", color: "blue", symbol: "📖" },
  forced: { name: "Forced", translationKey: "Review.Forced", color: "gray", symbol: "□" },
  great: { name: "Great", translationKey: "Review.Great", color: "cyan", symbol: "!" },
  miss: { name: "Miss", translationKey: "Review.Miss", color: "pink", symbol: "✗" },
};

type Scored = Score | ScoreValue;
const valueOf = (score: Scored): ScoreValue => ("type" in score ? score : score.value);

export function formatScore(score: Scored, decimals = 2): string {
  const { type, value } = valueOf(score);
  if (type === "dtz") return `DTZ${Math.abs(value)}`;
  const sign = value > 0 ? "+" : value < 0 ? "-" : "";
  if (type === "mate") return `${sign}M${Math.abs(value)}`;
  return sign + (Math.abs(value) / 100).toFixed(decimals);
}

/** Percentage from 0 to 100 for a centipawn figure. */
export function winChance(cp: number): number {
  return 50 + 50 * (2 / (1 + Math.exp(-0.00368208 * cp)) - 1);
}

/** The score from the mover's side; mates and tablebase wins are capped figures. */
export function moverCp(score: Scored, color: Color): number {
  const { type, value } = valueOf(score);
  const cp = type === "cp" ? value : MATE_CP * Math.sign(value);
  const mover = color === "black" ? -cp : cp;
  return Math.max(-MATE_CP, Math.min(MATE_CP, mover)) || 0;
}

export function cpLoss(before: Scored, after: Scored, color: Color): number {
  return Math.max(0, moverCp(before, color) - moverCp(after, color));
}

const clamp = (x: number, low: number, high: number) => Math.max(low, Math.min(high, x));

export function moveAccuracy(before: Scored, after: Scored, color: Color): number {
  const drop = winChance(moverCp(before, color)) - winChance(moverCp(after, color));
  return clamp(103.1668 * Math.exp(-0.04354 * drop) - 3.1669 + 1, 0, 100);
}

export function classifyCpLoss(loss: number): MoveClassification {
  if (loss <= 0) return "best";
  if (loss > 300) return "blunder";
  if (loss > 100) return "mistake";
  if (loss > 50) return "inaccuracy";
  if (loss <= 10) return "excellent";
  return "good";
}

export function classifyMove(
  parentScore: Scored | null | undefined,
  nodeScore: Scored | null | undefined,
  halfMoves: number,
): MoveClassification | null {
  if (!parentScore || !nodeScore) return null;
  return classifyCpLoss(cpLoss(parentScore, nodeScore, moverColor(halfMoves)));
}

const ZERO: ScoreValue = { type: "cp", value: 0 };

/** An annotation symbol for a move from the scores around it, or "" when none fits. */
export function judgeMove(
  twoBack: Scored | null | undefined,
  before: Scored | null | undefined,
  after: Scored,
  color: Color,
  bestLines: readonly { score: Scored; sanMoves: readonly string[] }[],
  sacrifice: boolean,
  san: string,
): Annotation {
  const chance = (score: Scored) => winChance(moverCp(score, color));
  const drop = chance(before ?? ZERO) - chance(after);
  if (drop > 20) return "??";
  if (drop > 10) return "?";
  if (drop > 5) return "?!";
  if (bestLines.length >= 2) {
    const [first, second] = bestLines;
    const gap = chance(first.score) - chance(second.score);
    if (gap > 10 && san === first.sanMoves[0]) {
      if (sacrifice) return "!!";
      if (chance(first.score) - chance(twoBack ?? ZERO) > 5) return "!";
    } else if (sacrifice && moverCp(after, color) > -200) return "!?";
  }
  return "";
}

export const mean = (list: readonly number[]) => list.reduce((sum, x) => sum + x, 0) / list.length;
export const harmonicMean = (list: readonly number[]) =>
  list.length / list.reduce((sum, x) => sum + 1 / Math.max(1, x), 0);

export type SideStatistics = {
  /** Null when the side has no scored move. */
  cpl: number | null;
  accuracy: number | null;
  annotations: Record<string, number>;
};

/** Per side: average centipawn loss, accuracy, and the basic annotations along the main line. */
export function gameStatistics(root: TreeNode): Record<Color, SideStatistics> {
  const collect = () => ({
    losses: [] as number[],
    accuracies: [] as number[],
    annotations: {} as Record<string, number>,
  });
  const sides = { white: collect(), black: collect() };
  const moves = mainlineNodes(root).slice(1);
  let previous: Score = root.score ?? startScore;
  for (const { node } of moves) {
    const color = moverColor(node.halfMoves);
    const side = sides[color];
    for (const symbol of node.annotations)
      if (isBasicAnnotation(symbol)) side.annotations[symbol] = (side.annotations[symbol] ?? 0) + 1;
    if (!node.score) continue;
    side.losses.push(cpLoss(previous, node.score, color));
    side.accuracies.push(moveAccuracy(previous, node.score, color));
    previous = node.score;
  }
  const summary = ({ losses, accuracies, annotations }: ReturnType<typeof collect>): SideStatistics => {
    for (const symbol of ["!!", "!", "!?", "?!", "?", "??"]) annotations[symbol] ??= 0;
    if (moves.length === 0) return { cpl: 0, accuracy: 0, annotations };
    return losses.length === 0
      ? { cpl: null, accuracy: null, annotations }
      : { cpl: mean(losses), accuracy: harmonicMean(accuracies), annotations };
  };
  return { white: summary(sides.white), black: summary(sides.black) };
}
