// A whole-game analysis of a board's main line by one local engine, shared by the report and
// the reviews: the engine and options it runs with, and the merge of its answer into the game
// it analysed (and only into that game).
import { notifications } from "@mantine/notifications";
import { getDefaultStore } from "jotai";
import { type AnalysisOptions, commands, type EngineOption, type GoMode, type MoveAnalysis } from "../../bindings";
import { mainlineUciMoves, type TreeNode } from "../../chess/tree";
import type { TreeStore } from "../../state/gameStore";
import { optionsAsText } from "../../state/engineRecords";
import type { EngineRecord, LocalEngine } from "../../state/records";
import { enginesAtom, referenceDbAtom, reportSettingsAtom } from "../../state/settings";
import { unwrapResult } from "../../utils/unwrap";

export type { LocalEngine };

/** The search limits a report offers. */
export const REPORT_LIMITS = ["Depth", "Time", "Nodes"] as const;
export type ReportLimit = { t: (typeof REPORT_LIMITS)[number]; c: number };

export type ReportSettings = { novelty: boolean; reversed: boolean; goMode: ReportLimit; engine: string };

export const isLocalEngine = (e: EngineRecord): e is LocalEngine => e.type === "local" && e.path !== "";

/** A stored limit as a report runs it: a known kind and a whole number of at least 1. */
export function reportLimit(stored: { t: string; c?: number } | undefined): ReportLimit {
  const kind = REPORT_LIMITS.find((k) => k === stored?.t) ?? "Time";
  const count = typeof stored?.c === "number" && Number.isFinite(stored.c) ? Math.round(stored.c) : 1;
  return { t: kind, c: Math.max(1, count) };
}

export function readReportSettings(): ReportSettings {
  const stored = getDefaultStore().get(reportSettingsAtom);
  return { ...stored, goMode: reportLimit(stored.goMode) };
}

/** The engine a report offers first: the stored one while it is still a local engine, else
 * the first local engine, else none. */
export function chooseEngine(engines: readonly EngineRecord[], stored: string): LocalEngine | null {
  const local = engines.filter(isLocalEngine);
  return local.find((e) => e.path === stored) ?? local[0] ?? null;
}

/** The engine record's options as the core takes them; a Chess960 game tells the engine so. */
export function uciOptionsOf(engine: Pick<EngineRecord, "settings">, chess960: boolean): EngineOption[] {
  const options = optionsAsText(engine.settings ?? []);
  if (chess960 && !options.some((o) => o.name === "UCI_Chess960"))
    options.push({ name: "UCI_Chess960", value: "true" });
  return options;
}

export function analysisOptionsOf(
  root: TreeNode,
  chess960: boolean,
  settings: Pick<ReportSettings, "novelty" | "reversed">,
  referenceDb: string | null,
): AnalysisOptions {
  return {
    annotateNovelties: settings.novelty && !!referenceDb,
    fen: root.fen,
    referenceDb,
    reversed: settings.reversed,
    moves: mainlineUciMoves(root, chess960),
  };
}

/** Whether the game is still the one analysed: the same start and the analysed moves still
 * opening its main line (moves added at its end since do not matter). */
export function isSameGame(analysed: Pick<AnalysisOptions, "fen" | "moves">, root: TreeNode, chess960: boolean) {
  if (root.fen !== analysed.fen) return false;
  const moves = mainlineUciMoves(root, chess960);
  return moves.length >= analysed.moves.length && analysed.moves.every((m, i) => moves[i] === m);
}

// The analyses this page has asked for and not yet had answered. After a reload it is empty,
// so an in-progress flag restored with the game belongs to no running analysis.
const outstanding = new Set<string>();
export const isAnalysisOutstanding = (id: string) => outstanding.has(id);

export type GameAnalysisRun = {
  /** "report_", "review_" or "review_standalone_" followed by the tab id. */
  id: string;
  store: TreeStore;
  /** Whether the store still takes the answer (false once its tab is closed). */
  isCurrent: () => boolean;
  engine: LocalEngine;
  settings: ReportSettings;
  /** Told the core's error text of a failed analysis (already shown to the user). */
  onError?: (error: string) => void;
};

/**
 * Runs the analysis and merges its answer into the store with `addAnalysis`. The answer is
 * dropped, with a notice, when the store has since been given another game. Returns the
 * analysis once merged, else null (a failure is shown as the core words it).
 */
export async function analyseGame({ id, store, isCurrent, engine, settings, onError }: GameAnalysisRun) {
  const { root, headers } = store.getState();
  const chess960 = headers.variant === "Chess960";
  const referenceDb = getDefaultStore().get(referenceDbAtom);
  const options = analysisOptionsOf(root, chess960, settings, referenceDb);
  outstanding.add(id);
  let analysis: MoveAnalysis[];
  try {
    const goMode: GoMode = settings.goMode;
    analysis = unwrapResult(
      await commands.analyzeGame(id, engine.path, goMode, options, uciOptionsOf(engine, chess960)),
    );
  } catch (e) {
    // Shown by unwrapResult.
    onError?.(e instanceof Error ? e.message : String(e));
    return null;
  } finally {
    outstanding.delete(id);
  }
  if (!isCurrent()) return null;
  const now = store.getState();
  if (!isSameGame(options, now.root, now.headers.variant === "Chess960")) {
    notifications.show({
      title: "Analysis not applied",
      message: "The game changed while it was analysed, so the results were dropped.",
      color: "yellow",
    });
    return null;
  }
  now.addAnalysis(analysis);
  return analysis;
}

/** The local engines of the setting "engines". */
export const localEnginesOf = (engines: readonly EngineRecord[]) => engines.filter(isLocalEngine);
export const readEngines = () => getDefaultStore().get(enginesAtom);
