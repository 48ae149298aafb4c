// The training of one puzzles tab: drawing puzzles, judging the board's moves, grading the
// entries and logging each grading into the activity database.
import { notifications } from "@mantine/notifications";
import type { NormalMove, SquareName } from "chessops/types";
import { makeSquare } from "chessops/util";
import { getDefaultStore, useAtomValue } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { commands, type PuzzleDatabaseInfo } from "../../bindings";
import { defaultTree, nodeAtPath } from "../../chess/tree";
import type { TreeStore } from "../../state/gameStore";
import {
  ActivityLog,
  changeCompletion as changedRun,
  type Completion,
  coreActivityCalls,
  gamePhase,
  type Graded,
  gradeFinished,
  gradeRevealed,
  gradeWrongMove,
  markHinted,
  NO_MARKS,
  type PuzzleRun,
  ratingWindowAtom,
  retryEntry,
  sessionEntry,
} from "../../state/puzzles";
import {
  jumpToNextPuzzleAtom,
  progressivePuzzlesAtom,
  puzzleMarksSetting,
  puzzlePhaseFilterAtom,
  puzzleSessionSetting,
} from "../../state/settings";
import { tabFamily } from "../../state/tabs";
import { i18n } from "../../i18n";
import { logError } from "../../utils/log";
import { unwrapResult } from "../../utils/unwrap";
import { isRightMove, matchedLength, originOf, playLine, solverSide } from "./puzzleMoves";

export type Feedback = { kind: "correct" | "incorrect"; square: SquareName };

/** The current entry of each puzzles tab, in memory. */
export const puzzleIndexFamily = tabFamily<number>(0);
/** Whether the current entry of a tab had a wrong move since it was last made "incomplete". */
const wrongFamily = tabFamily<boolean>(false);

const settings = getDefaultStore();
const logs = new Map<string, ActivityLog>();
/** Tabs whose logging failure was already shown in this session. */
const reported = new Set<string>();

const PHASE_KEYS = {
  opening: "Puzzle.PhaseOpening",
  middlegame: "Puzzle.PhaseMiddlegame",
  endgame: "Puzzle.PhaseEndgame",
} as const;

/** A tab's activity log, for the run: its queues outlive the tab page, its rows are stored. */
function activityLogOf(tabId: string): ActivityLog {
  let log = logs.get(tabId);
  if (!log) {
    const marks = puzzleMarksSetting(tabId);
    log = new ActivityLog(
      coreActivityCalls,
      {
        get: (index) => settings.get(marks).rows[String(index)],
        set: (index, id) => settings.set(marks, (m) => ({ ...m, rows: { ...m.rows, [String(index)]: id } })),
      },
      (call, error) => {
        console.error(call, error);
        logError(`${call} ${error}`);
        if (reported.has(tabId)) return;
        reported.add(tabId);
        notifications.show({
          title: i18n.t("PuzzleActivity.LoggingFailedTitle"),
          message: i18n.t("PuzzleActivity.LoggingFailedMessage", { reason: error }),
          color: "orange",
          autoClose: 8000,
        });
      },
    );
    logs.set(tabId, log);
  }
  return log;
}

export function usePuzzleTrainer(
  tabId: string,
  store: TreeStore,
  dbPath: string | null,
  db: PuzzleDatabaseInfo | null,
) {
  const { t } = useTranslation();
  const sessionAtom = puzzleSessionSetting(tabId);
  const marksAtom = puzzleMarksSetting(tabId);
  const entries = useAtomValue(sessionAtom);
  const marks = useAtomValue(marksAtom);
  const current = useAtomValue(puzzleIndexFamily(tabId));
  const entry = entries[current] ?? null;
  const [hint, setHint] = useState<SquareName | null>(null);
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  // While an entry loads or its solution plays, a shorter path is no step back.
  const quiet = useRef(false);
  const timers = useRef<number[]>([]);
  const log = activityLogOf(tabId);
  const latest = useRef({ db, dbPath });
  latest.current = { db, dbPath };

  const readRun = useCallback(
    (): PuzzleRun => ({
      entries: settings.get(sessionAtom),
      current: settings.get(puzzleIndexFamily(tabId)),
      marks: settings.get(marksAtom),
      wrong: settings.get(wrongFamily(tabId)),
    }),
    [sessionAtom, marksAtom, tabId],
  );

  const writeRun = useCallback(
    (run: PuzzleRun) => {
      settings.set(sessionAtom, run.entries);
      settings.set(marksAtom, run.marks);
      settings.set(puzzleIndexFamily(tabId), run.current);
      settings.set(wrongFamily(tabId), run.wrong);
    },
    [sessionAtom, marksAtom, tabId],
  );

  /** Writes a step and logs its grading in the background. */
  const apply = useCallback(
    ({ run, log: kind }: Graded) => {
      writeRun(run);
      const graded = run.entries[run.current];
      const { db: record, dbPath: path } = latest.current;
      if (!kind || !graded || !record || !path) return;
      void log.log({ index: run.current, entry: graded, kind, databasePath: path, databaseTitle: record.title });
    },
    [writeRun, log],
  );

  const changeCompletion = useCallback((kind: Completion) => apply(changedRun(readRun(), kind)), [apply, readRun]);

  const stopTimers = () => {
    for (const id of timers.current) window.clearTimeout(id);
    timers.current = [];
  };

  const later = (ms: number, run: () => void) => {
    timers.current.push(window.setTimeout(run, ms));
  };

  const quietly = (run: () => void) => {
    quiet.current = true;
    run();
    requestAnimationFrame(() => (quiet.current = false));
  };

  /** Shows the entry at `index` from its start, the opponent's first move played. */
  const load = useCallback(
    (index: number) => {
      const shown = settings.get(sessionAtom)[index];
      if (!shown) return;
      stopTimers();
      settings.set(puzzleIndexFamily(tabId), index);
      settings.set(wrongFamily(tabId), false);
      setHint(null);
      setFeedback(null);
      quietly(() => {
        const tree = defaultTree(shown.fen);
        tree.headers = { ...tree.headers, orientation: solverSide(shown.fen) };
        store.getState().setState(tree);
        playLine(store, shown.moves.slice(0, 1));
      });
    },
    [sessionAtom, tabId, store],
  );

  const generatePuzzle = useCallback(
    async (path: string) => {
      const run = readRun();
      let [low, high] = settings.get(ratingWindowAtom);
      const now = run.entries[run.current];
      if (settings.get(progressivePuzzlesAtom) && now?.rating) {
        [low, high] = [now.rating + 50, now.rating + 100];
        settings.set(ratingWindowAtom, [low, high]);
      }
      const phase = settings.get(puzzlePhaseFilterAtom);
      const tries = phase === "all" ? 1 : 10;
      for (let i = 0; i < tries; i++) {
        const answer = await commands.getPuzzle(path, low, high);
        if (answer.status === "error" && answer.error === "No puzzles") {
          notifications.show({
            title: t("Puzzle.NoPuzzlesInRange"),
            message: t("Puzzle.NoPuzzlesInRangeDesc", { minRating: low, maxRating: high }),
            color: "orange",
          });
          return;
        }
        let puzzle;
        try {
          puzzle = unwrapResult(answer);
        } catch {
          return;
        }
        if (phase !== "all" && gamePhase(puzzle.fen) !== phase) continue;
        const list = [...settings.get(sessionAtom), sessionEntry(puzzle)];
        settings.set(sessionAtom, list);
        load(list.length - 1);
        return;
      }
      notifications.show({
        title: t("Puzzle.NoPuzzlesForPhase"),
        message: t("Puzzle.NoPuzzlesForPhaseDesc", { phase: t(PHASE_KEYS[phase as keyof typeof PHASE_KEYS]) }),
        color: "orange",
      });
    },
    [readRun, sessionAtom, load, t],
  );

  // A step back from a graded entry makes it "incomplete" again, without a log.
  useEffect(() => {
    let length = store.getState().position.length;
    return store.subscribe((state) => {
      const before = length;
      length = state.position.length;
      if (length >= before || quiet.current) return;
      setHint(null);
      const run = readRun();
      const graded = run.entries[run.current];
      if (graded && graded.completion !== "incomplete") writeRun(retryEntry(run));
    });
  }, [store, readRun, writeRun]);

  // Another position: the hint goes.
  const fen = useStore(store, (s) => nodeAtPath(s.root, s.position).fen);
  useEffect(() => setHint(null), [fen]);
  useEffect(() => stopTimers, []);

  const path = useStore(store, (s) => s.position);
  const root = useStore(store, (s) => s.root);
  // The solver plays on from the current position when the line up to it is the puzzle's.
  const matched = entry ? matchedLength(root, entry.moves, path.length) : 0;
  const accepting =
    !!entry &&
    entry.completion === "incomplete" &&
    matched < entry.moves.length &&
    path.length === matched &&
    path.every((i) => i === 0);

  const onMove = useCallback(
    (move: NormalMove) => {
      const run = readRun();
      const shown = run.entries[run.current];
      if (!shown || !accepting) return;
      const game = store.getState();
      const before = nodeAtPath(game.root, game.position).fen;
      const square = makeSquare(move.to);
      const expected = shown.moves[matched];
      if (isRightMove(before, move, expected)) {
        setFeedback({ kind: "correct", square });
        const added = playLine(store, shown.moves.slice(matched, matched + 2));
        if (matched + added >= shown.moves.length) {
          apply(gradeFinished(readRun()));
          const path = latest.current.dbPath;
          if (settings.get(jumpToNextPuzzleAtom) && path) void generatePuzzle(path);
        } else later(800, () => setFeedback(null));
        return;
      }
      setFeedback({ kind: "incorrect", square });
      game.makeMove({ payload: move, mainline: false, changeHeaders: false });
      apply(gradeWrongMove(readRun()));
    },
    [readRun, accepting, store, matched, apply, generatePuzzle],
  );

  const takeHint = () => {
    const run = readRun();
    const shown = run.entries[run.current];
    const length = store.getState().position.length;
    if (!shown || shown.completion !== "incomplete" || length >= shown.moves.length) return;
    setHint(originOf(shown.moves[length]));
    writeRun(markHinted(run));
  };

  /** "Try Again": back one move; "Reset Puzzle": back to the first move. */
  const retry = (toStart: boolean) => {
    setHint(null);
    setFeedback(null);
    writeRun(retryEntry(readRun()));
    quietly(() => {
      if (toStart) store.getState().goToMove([0]);
      else store.getState().goToPrevious();
    });
  };

  const viewSolution = () => {
    const run = readRun();
    const shown = run.entries[run.current];
    if (!shown || shown.moves.length === 0) return;
    apply(gradeRevealed(run));
    stopTimers();
    setHint(null);
    setFeedback(null);
    quiet.current = true;
    store.getState().goToStart();
    shown.moves.forEach((_, i) =>
      later(500 * (i + 1), () => {
        playLine(store, shown.moves.slice(i, i + 1));
        if (i === shown.moves.length - 1) quiet.current = false;
      }),
    );
  };

  const clearSession = () => {
    stopTimers();
    log.clear();
    reported.delete(tabId);
    writeRun({ entries: [], current: 0, marks: NO_MARKS, wrong: false });
    setHint(null);
    setFeedback(null);
    quietly(() => store.getState().reset());
  };

  const hintShape = useMemo(() => (hint ? [{ orig: hint, brush: "green" }] : []), [hint]);

  return {
    entries,
    marks,
    current,
    entry,
    hint,
    hintShape,
    feedback,
    accepting,
    changeCompletion,
    generatePuzzle,
    load,
    onMove,
    takeHint,
    retry,
    viewSolution,
    clearSession,
  };
}

export type PuzzleTrainer = ReturnType<typeof usePuzzleTrainer>;
