// A review: every main-line move classified by the centipawns it loses, with per-side
// accuracy, average loss and counts, and the arrows of the better moves.
import type { DrawShape } from "chessground/draw";
import type { MoveAnalysis } from "../../bindings";
import {
  classifyCpLoss,
  cpLoss,
  harmonicMean,
  mean,
  type MoveClassification,
  MoveClassifications,
  moveAccuracy,
  type Score,
} from "../../chess/evaluation";
import {
  type Color,
  mainlineNodes,
  moverColor,
  moveUci,
  type NodeWithPath,
  positionOf,
  type TreeNode,
} from "../../chess/tree";

export type ReviewMove = {
  classification: MoveClassification;
  /** Centipawns, at least 0. */
  cpLoss: number;
  /** 0..100. */
  accuracy: number;
  /** UCI first moves of up to four best lines of the position before the move. */
  bestMoves: string[];
  playedMove: string;
  /** The played move as the engine writes it (standard castling king to its target square). */
  playedUci: string;
  halfMoves: number;
  path: number[];
};

export type SideReview = {
  accuracy: number;
  averageCPL: number;
  counts: Record<MoveClassification, number>;
  totalMoves: number;
};

export type ReviewResult = { moves: ReviewMove[]; white: SideReview; black: SideReview };

export const CLASSIFICATION_KEYS = Object.keys(MoveClassifications) as MoveClassification[];
/** The rows of the counts table, best to worst. */
export const COUNTED_CLASSIFICATIONS: readonly MoveClassification[] = [
  "best",
  "excellent",
  "good",
  "inaccuracy",
  "mistake",
  "blunder",
];
const MISTAKES: readonly MoveClassification[] = ["inaccuracy", "mistake", "blunder"];
const QUIET: readonly MoveClassification[] = ["best", "excellent", "good"];

export const isMistake = (move: ReviewMove) => MISTAKES.includes(move.classification);
/** The moves the move-by-move list shows: those that are neither best, excellent nor good. */
export const isNotable = (move: ReviewMove) => !QUIET.includes(move.classification);

const ZERO: Score = { value: { type: "cp", value: 0 }, wdl: null };

function sideReview(moves: readonly ReviewMove[]): SideReview {
  const counts = Object.fromEntries(CLASSIFICATION_KEYS.map((k) => [k, 0])) as Record<MoveClassification, number>;
  for (const move of moves) counts[move.classification]++;
  if (moves.length === 0) return { accuracy: 0, averageCPL: 0, counts, totalMoves: 0 };
  return {
    accuracy: harmonicMean(moves.map((m) => m.accuracy)),
    averageCPL: mean(moves.map((m) => m.cpLoss)),
    counts,
    totalMoves: moves.length,
  };
}

/** The result, or null when no move was reviewed or none lost anything. */
function resultOf(moves: ReviewMove[]): ReviewResult | null {
  if (moves.length === 0 || !moves.some((m) => m.cpLoss > 0)) return null;
  const of = (color: Color) => moves.filter((m) => moverColor(m.halfMoves) === color);
  return { moves, white: sideReview(of("white")), black: sideReview(of("black")) };
}

type Played = { node: TreeNode; path: number[]; uci: string };

/** The main line's moves, each with its UCI text in the position before it. */
function playedMoves(root: TreeNode, chess960: boolean): Played[] {
  const line: NodeWithPath[] = mainlineNodes(root);
  return line.slice(1).map(({ node, path }, i) => {
    const pos = positionOf(line[i].node.fen);
    return { node, path, uci: pos && node.move ? moveUci(pos, node.move, chess960) : "" };
  });
}

function judged({ node, path, uci }: Played, before: Score, after: Score, bestMoves: string[]): ReviewMove {
  const color = moverColor(node.halfMoves);
  const loss = cpLoss(before, after, color);
  return {
    classification: classifyCpLoss(loss),
    cpLoss: loss,
    accuracy: moveAccuracy(before, after, color),
    bestMoves,
    playedMove: node.san ?? "",
    playedUci: uci,
    halfMoves: node.halfMoves,
    path,
  };
}

/** A move the scores cannot judge counts as good and loses nothing. */
function unjudged({ node, path, uci }: Played): ReviewMove {
  return {
    classification: "good",
    cpLoss: 0,
    accuracy: 100,
    bestMoves: [],
    playedMove: node.san ?? "",
    playedUci: uci,
    halfMoves: node.halfMoves,
    path,
  };
}

/** A review from the scores already in the tree's main line. */
export function reviewFromScores(root: TreeNode, chess960 = false): ReviewResult | null {
  let previous = root.score ?? ZERO;
  const moves: ReviewMove[] = [];
  for (const played of playedMoves(root, chess960)) {
    const score = played.node.score;
    if (!score) {
      moves.push(unjudged(played));
      continue;
    }
    moves.push(judged(played, previous, score, []));
    previous = score;
  }
  return resultOf(moves);
}

/** A review from a game analysis, entry i being the position before the i-th move; the
 * last move has no position after it in the list and is left out. */
export function reviewFromAnalysis(
  root: TreeNode,
  analysis: readonly MoveAnalysis[],
  chess960 = false,
): ReviewResult | null {
  const firstLine = (i: number): Score | null => analysis[i]?.best[0]?.score ?? null;
  let previous = firstLine(0) ?? ZERO;
  const moves: ReviewMove[] = [];
  const line = playedMoves(root, chess960);
  for (let i = 0; i < line.length && i + 1 < analysis.length; i++) {
    const after = firstLine(i + 1);
    if (analysis[i].best.length === 0 || !after) {
      moves.push(unjudged(line[i]));
      continue;
    }
    const bestMoves = analysis[i].best
      .slice(0, 4)
      .map((b) => b.uciMoves[0])
      .filter((uci): uci is string => !!uci);
    moves.push(judged(line[i], previous, after, bestMoves));
    previous = after;
  }
  return resultOf(moves);
}

/** The reviewed move at a path, if the path names one. */
export function reviewMoveAt(result: ReviewResult | null, path: readonly number[]): ReviewMove | null {
  if (!result || path.length === 0 || path.some((i) => i !== 0)) return null;
  return result.moves[path.length - 1] ?? null;
}

export type MistakeStep = "first" | "previous" | "next" | "last";

/** The path of the mistake to go to from the current path, or null to stay. */
export function mistakeTarget(result: ReviewResult, position: readonly number[], step: MistakeStep): number[] | null {
  const mistakes = result.moves.filter(isMistake);
  // The current ply along the main line; a position in a variation counts from where it leaves.
  let ply = 0;
  while (ply < position.length && position[ply] === 0) ply++;
  const onMainline = ply === position.length;
  let target: ReviewMove | undefined;
  if (step === "first") target = mistakes[0];
  else if (step === "last") target = mistakes[mistakes.length - 1];
  else if (step === "next") target = mistakes.find((m) => m.path.length > ply);
  else target = [...mistakes].reverse().find((m) => m.path.length < ply || (!onMainline && m.path.length === ply));
  return target ? target.path : null;
}

/** Classifications by half-move less one, as the board's badges look them up. */
export function classificationsByHalfMove(result: ReviewResult | null): (MoveClassification | null)[] | undefined {
  if (!result) return undefined;
  const list: (MoveClassification | null)[] = [];
  for (const move of result.moves) list[move.halfMoves - 1] = move.classification;
  return Array.from(list, (c) => c ?? null);
}

const ARROW_COLORS: Partial<Record<MoveClassification, [string, string]>> = {
  good: ["green", "paleGreen"],
  great: ["green", "paleGreen"],
  inaccuracy: ["yellow", "yellow"],
  mistake: ["red", "paleRed"],
  blunder: ["red", "paleRed"],
  miss: ["red", "paleRed"],
};
const NO_ARROWS: readonly MoveClassification[] = ["best", "excellent", "book", "forced"];

/** Arrows of the better moves than the one played: the first strong, the others pale. */
export function reviewArrows(
  move: ReviewMove | null,
  settings: { showBestMove: boolean; showMultiple: boolean },
): DrawShape[] {
  if (!move || !settings.showBestMove || NO_ARROWS.includes(move.classification)) return [];
  const [strong, pale] = ARROW_COLORS[move.classification] ?? ["blue", "paleBlue"];
  const others = move.bestMoves.filter((uci) => uci !== move.playedUci && uci.length >= 4);
  return others.slice(0, settings.showMultiple ? 4 : 1).map((uci, i) => ({
    orig: uci.slice(0, 2) as DrawShape["orig"],
    dest: uci.slice(2, 4) as DrawShape["orig"],
    brush: i === 0 ? strong : pale,
    modifiers: { lineWidth: i === 0 ? 10 : 7 },
  }));
}
