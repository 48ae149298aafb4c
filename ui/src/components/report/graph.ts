// The points of the evaluation graph: one per main-line move, from White's point of view.
import type { Annotation } from "../../chess/annotations";
import type { Score } from "../../chess/evaluation";
import { mainlineNodes, positionOf, type TreeNode } from "../../chess/tree";
import { moveNumber } from "../notation/GameNotation";

export type GraphMode = "CP" | "WDL";

export type GraphPoint = {
  /** "12. Nf3!" or "12... Nf6". */
  label: string;
  path: number[];
  annotations: Annotation[];
  score: Score | null;
  /** -1..1; null leaves a gap (no score, and the position does not decide it). */
  cp: number | null;
  /** Thousandths of White's wins, draws and Black's wins; null without WDL figures. */
  white: number | null;
  draw: number | null;
  black: number | null;
  /** Without a score: what the final position is. */
  ending: "checkmate" | "stalemate" | null;
};

/** A score as -1..1: the logistic curve of its centipawns; a mate (or a tablebase win) is ±1. */
export function scoreShare(score: Score): number {
  const { type, value } = score.value;
  if (type !== "cp") return Math.sign(value);
  return 2 / (1 + Math.exp(-0.004 * value)) - 1;
}

function endingOf(fen: string): GraphPoint["ending"] {
  const pos = positionOf(fen);
  if (!pos) return null;
  if (pos.isCheckmate()) return "checkmate";
  if (pos.isStalemate()) return "stalemate";
  return null;
}

export function graphPoints(root: TreeNode): GraphPoint[] {
  return mainlineNodes(root)
    .slice(1)
    .map(({ node, path }) => {
      const label = `${moveNumber(node.halfMoves)} ${node.san ?? ""}${node.annotations.join("")}`;
      const wdl = node.score?.wdl ?? null;
      // A mate found by the engine has no centipawns; a mate already on the board has no score.
      const decided = node.score && !(node.score.value.type !== "cp" && node.score.value.value === 0);
      const ending = decided ? null : endingOf(node.fen);
      let cp: number | null = null;
      if (decided) cp = scoreShare(node.score!);
      else if (ending === "checkmate") cp = node.halfMoves % 2 === 1 ? 1 : -1;
      else if (ending === "stalemate") cp = 0;
      return {
        label,
        path,
        annotations: node.annotations,
        score: node.score,
        cp,
        white: wdl ? wdl[0] : null,
        draw: wdl ? wdl[1] : null,
        black: wdl ? wdl[2] : null,
        ending,
      };
    });
}

/** Where the fill turns from light (above zero) to dark, as a share of the curve's height. */
export function splitOffset(points: readonly GraphPoint[]): number {
  const values = points.map((p) => p.cp).filter((v): v is number => v !== null);
  const max = Math.max(...values);
  const min = Math.min(...values);
  if (values.length === 0 || max <= 0) return 0;
  if (min >= 0) return 1;
  return max / (max - min);
}

export const hasWdl = (points: readonly GraphPoint[]) => points.some((p) => p.white !== null);
