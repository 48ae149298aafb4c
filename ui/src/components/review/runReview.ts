// Running a review: a whole-game analysis merged into the game, then the review computed from
// it once the merged tree has been drawn.
import { getDefaultStore } from "jotai";
import type { MoveAnalysis } from "../../bindings";
import { mainlineUciMoves, type TreeNode } from "../../chess/tree";
import type { TreeStore } from "../../state/gameStore";
import { type TabReview } from "../../state/review";
import { analyseGame, chooseEngine, readEngines, readReportSettings } from "../report/gameAnalysis";
import type { ReviewResult } from "./review";

/** What a review belongs to: the game's start and its main line. */
export const reviewedGame = (root: TreeNode, chess960: boolean) =>
  `${root.fen}|${mainlineUciMoves(root, chess960).join(" ")}`;

const afterNextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));

/**
 * Analyses the store's game with the report settings' engine (else the first local engine),
 * merges the answer and hands `compute` the merged tree and the analysis. The result goes
 * to `done`; nothing does when the analysis fails or is dropped.
 */
export async function runReview(args: {
  id: string;
  store: TreeStore;
  isCurrent: () => boolean;
  compute: (root: TreeNode, analysis: MoveAnalysis[], chess960: boolean) => ReviewResult | null;
  done: (review: TabReview | null) => void;
  onError?: (error: string) => void;
}) {
  const settings = readReportSettings();
  const engine = chooseEngine(readEngines(), settings.engine);
  if (!engine) return;
  const { id, store, isCurrent, onError } = args;
  const analysis = await analyseGame({ id, store, isCurrent, engine, settings, onError });
  if (!analysis) return;
  await afterNextFrame();
  const { root, headers } = args.store.getState();
  const chess960 = headers.variant === "Chess960";
  const result = args.compute(root, analysis, chess960);
  args.done(result ? { game: reviewedGame(root, chess960), result } : null);
}

/** The jotai store, for results that arrive after the pane that asked for them has gone. */
export const settingsStore = () => getDefaultStore();
