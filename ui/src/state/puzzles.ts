// Puzzle training as the interface knows it: the puzzle databases of the "puzzles" folder and
// their catalogue, the entries of a puzzles tab's session with their grading, and the log of
// graded puzzles in the activity database.
import { atom, getDefaultStore } from "jotai";
import { commands, type NewPuzzleAttempt, type Puzzle, type PuzzleDatabaseInfo, type Result } from "../bindings";
import { runCache } from "../online/cache";
import { serviceUrl } from "../services";
import { pathExists, readDir } from "../utils/fs";
import { logWarn } from "../utils/log";
import { type SafeFileName, safeFileName } from "../utils/safeFileName";
import { resolveFolder } from "../utils/shell";
import { unwrapResult } from "../utils/unwrap";
import { isRecord } from "./validators";

type Store = ReturnType<typeof getDefaultStore>;

export const PUZZLE_EXTENSION = ".db3";
export const FILE_EXISTS = "File already exists";

// ---------------------------------------------------------------------------
// Databases

/** Increased by every page that adds puzzles or creates, renames, deletes or downloads a
 * puzzle database; every list of them reloads when it changes. */
export const puzzleListVersionAtom = atom(0);

export function puzzleListChanged(store: Store = getDefaultStore()) {
  store.set(puzzleListVersionAtom, (v) => v + 1);
}

/** The folder of the puzzle databases: "puzzles" in the application data. */
export const puzzleFolder = () => resolveFolder("AppData", "puzzles");

/** The activity database: "activity/puzzle_activity.db3" in the application data. */
export const activityDbPath = () => resolveFolder("AppData", "activity/puzzle_activity.db3");

/** The path of a database named `name` (".db3" always added), or the field error of the name. */
export async function puzzleDatabasePath(name: string): Promise<SafeFileName> {
  return safeFileName(name, await puzzleFolder(), PUZZLE_EXTENSION);
}

/** The path a new database named `name` gets: refused when the name is unsafe or its file is
 * already there (a new database never adds to someone's file). */
export async function newPuzzleDatabasePath(name: string): Promise<{ path: string } | { error: string }> {
  const checked = await puzzleDatabasePath(name);
  if (!checked.ok) return { error: checked.error };
  if (await pathExists(checked.path)) return { error: FILE_EXISTS };
  return { path: checked.path };
}

/** A database's title without its ".db3". */
export const puzzleDatabaseName = (title: string) =>
  title.endsWith(PUZZLE_EXTENSION) ? title.slice(0, -PUZZLE_EXTENSION.length) : title;

/** Every ".db3" file of the folder the core can describe, in the folder's order; one it cannot
 * describe is shown as an error and left out; a folder that cannot be read lists none. */
export async function listPuzzleDatabases(): Promise<PuzzleDatabaseInfo[]> {
  let paths: string[];
  try {
    const folder = await puzzleFolder();
    const entries = await readDir(folder);
    paths = entries
      .filter((e) => !e.isDirectory && e.name.endsWith(PUZZLE_EXTENSION))
      .map((e) => `${folder}/${e.name}`);
  } catch (e) {
    logWarn(`the puzzle databases could not be listed: ${e instanceof Error ? e.message : String(e)}`);
    return [];
  }
  const answers = await Promise.all(
    paths.map(async (path) => {
      try {
        return unwrapResult(await commands.getPuzzleDbInfo(path));
      } catch {
        return null;
      }
    }),
  );
  return answers.filter((info): info is PuzzleDatabaseInfo => info !== null);
}

/** "1023 B", "1.0 KB", "1.0 MB". */
export function puzzleSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export type PuzzleCatalogueEntry = { title: string; description: string; downloadLink: string };

const catalogueCache = runCache<PuzzleCatalogueEntry[]>();

/** The product site's catalogue of puzzle databases, asked once per run (a failure again). */
export function fetchPuzzleCatalogue(): Promise<PuzzleCatalogueEntry[]> {
  return catalogueCache("default_puzzle_databases", async () => {
    const response = await fetch(`${serviceUrl("site")}/puzzle_databases.json`);
    if (!response.ok) throw new Error("Failed to fetch puzzle databases");
    return (await response.json()) as PuzzleCatalogueEntry[];
  });
}

// ---------------------------------------------------------------------------
// The rating window and the game phase

export const DEFAULT_RATING_WINDOW: [number, number] = [600, 2800];
/** The rating window of every puzzles tab, for the run. */
export const ratingWindowAtom = atom<[number, number]>(DEFAULT_RATING_WINDOW);

export { GAME_PHASES as PHASES, type GamePhase, gamePhase } from "../chess/gamePhase";

// ---------------------------------------------------------------------------
// The session of a puzzles tab

export const GRADES = ["correct", "assisted", "retried", "revealed", "incorrect"] as const;
export type Grade = (typeof GRADES)[number];
export const COMPLETIONS = ["incomplete", ...GRADES] as const;
export type Completion = (typeof COMPLETIONS)[number];
/** The graded kinds that count as solved. */
export const SOLVED: readonly Completion[] = ["correct", "assisted", "retried", "revealed"];

export type PuzzleSessionEntry = Omit<Puzzle, "moves"> & { moves: string[]; completion: Completion };

export function sessionEntry(puzzle: Puzzle): PuzzleSessionEntry {
  return { ...puzzle, moves: puzzle.moves.split(" ").filter((m) => m !== ""), completion: "incomplete" };
}

const isInteger = (v: unknown) => typeof v === "number" && Number.isInteger(v);

export function validSessionEntry(v: unknown): PuzzleSessionEntry | undefined {
  if (!isRecord(v)) return undefined;
  const numbers = ["id", "rating", "rating_deviation", "popularity", "nb_plays"].every((k) => isInteger(v[k]));
  const moves = Array.isArray(v.moves) && v.moves.every((m) => typeof m === "string");
  const ok = numbers && moves && typeof v.fen === "string" && COMPLETIONS.includes(v.completion as Completion);
  return ok ? (v as PuzzleSessionEntry) : undefined;
}

export function validSession(v: unknown): PuzzleSessionEntry[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const entries = v.map(validSessionEntry);
  return entries.every((e) => e !== undefined) ? (entries as PuzzleSessionEntry[]) : undefined;
}

/** What a tab remembers of its entries by index for the run: the hinted, mistaken and revealed
 * marks and the activity row of each graded entry. */
export type PuzzleMarks = { hinted: number[]; mistaken: number[]; revealed: number[]; rows: Record<string, number> };
export const NO_MARKS: PuzzleMarks = { hinted: [], mistaken: [], revealed: [], rows: {} };

export function validMarks(v: unknown): PuzzleMarks | undefined {
  if (!isRecord(v)) return undefined;
  const list = (x: unknown) => Array.isArray(x) && x.every(isInteger);
  const rows = isRecord(v.rows) && Object.values(v.rows).every(isInteger);
  return list(v.hinted) && list(v.mistaken) && list(v.revealed) && rows ? (v as PuzzleMarks) : undefined;
}

const withIndex = (list: number[], index: number) => (list.includes(index) ? list : [...list, index]);

/** The kind a finished entry gets: the solution seen, else a wrong move, else a hint, else none. */
export function resolveCompletion(marks: PuzzleMarks, index: number): Grade {
  if (marks.revealed.includes(index)) return "revealed";
  if (marks.mistaken.includes(index)) return "retried";
  if (marks.hinted.includes(index)) return "assisted";
  return "correct";
}

/** A tab's session: its entries, the current one, its marks, and whether the current entry had
 * a wrong move since it was last made "incomplete". */
export type PuzzleRun = { entries: PuzzleSessionEntry[]; current: number; marks: PuzzleMarks; wrong: boolean };
/** A step of the session, and the kind to log for the current entry (none: nothing to log). */
export type Graded = { run: PuzzleRun; log: Grade | null };

function withCompletion(run: PuzzleRun, kind: Completion): PuzzleRun {
  const entries = run.entries.map((e, i) => (i === run.current ? { ...e, completion: kind } : e));
  return { ...run, entries };
}

/** Sets the current entry's kind; every kind but "incomplete" is logged. */
export function changeCompletion(run: PuzzleRun, kind: Completion): Graded {
  if (!run.entries[run.current]) return { run, log: null };
  const marks =
    kind === "incorrect" ? { ...run.marks, mistaken: withIndex(run.marks.mistaken, run.current) } : run.marks;
  return { run: withCompletion({ ...run, marks }, kind), log: kind === "incomplete" ? null : kind };
}

/** A wrong move: "incorrect", unless this entry already had one since it was last retried. */
export function gradeWrongMove(run: PuzzleRun): Graded {
  if (run.wrong) return { run, log: null };
  const graded = changeCompletion(run, "incorrect");
  return { run: { ...graded.run, wrong: true }, log: graded.log };
}

/** The last move found: the kind its marks give, unless the entry is "incorrect". */
export function gradeFinished(run: PuzzleRun): Graded {
  const entry = run.entries[run.current];
  if (!entry || entry.completion === "incorrect") return { run, log: null };
  return changeCompletion(run, resolveCompletion(run.marks, run.current));
}

/** "Try Again", "Reset Puzzle" and a step back: the entry is "incomplete" again, unlogged. */
export function retryEntry(run: PuzzleRun): PuzzleRun {
  return { ...withCompletion(run, "incomplete"), wrong: false };
}

export function markHinted(run: PuzzleRun): PuzzleRun {
  return { ...run, marks: { ...run.marks, hinted: withIndex(run.marks.hinted, run.current) } };
}

/** The solution is shown: "revealed", even after a solve. */
export function gradeRevealed(run: PuzzleRun): Graded {
  const marks = { ...run.marks, revealed: withIndex(run.marks.revealed, run.current) };
  return changeCompletion({ ...run, marks }, "revealed");
}

export type SessionStats = {
  graded: number;
  solved: number;
  incorrect: number;
  /** Percent of the graded entries that are solved, rounded; 0 with none graded. */
  successRate: number;
  /** Mean rating of the solved entries, without decimals; 0 with none. */
  averageSolvedRating: number;
  /** Solved entries counted back from the newest, past "incomplete" ones, to the first "incorrect". */
  streak: number;
  /** Per graded kind, its share of the graded entries in percent. */
  shares: Record<Grade, number>;
};

export function sessionStats(entries: readonly PuzzleSessionEntry[]): SessionStats {
  const graded = entries.filter((e) => e.completion !== "incomplete");
  const solved = graded.filter((e) => SOLVED.includes(e.completion));
  const incorrect = graded.length - solved.length;
  let streak = 0;
  for (let i = entries.length - 1; i >= 0; i--) {
    const kind = entries[i].completion;
    if (kind === "incomplete") continue;
    if (kind === "incorrect") break;
    streak++;
  }
  const shares = Object.fromEntries(
    GRADES.map((g) => [g, graded.length ? (graded.filter((e) => e.completion === g).length / graded.length) * 100 : 0]),
  ) as Record<Grade, number>;
  return {
    graded: graded.length,
    solved: solved.length,
    incorrect,
    successRate: graded.length ? Math.round((solved.length / graded.length) * 100) : 0,
    averageSolvedRating: solved.length ? Math.floor(solved.reduce((s, e) => s + e.rating, 0) / solved.length) : 0,
    streak,
    shares,
  };
}

// ---------------------------------------------------------------------------
// The activity log

/** "YYYY-MM-DD" of the local calendar day. */
function localDay(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export type ActivityCalls = {
  insert(attempt: NewPuzzleAttempt): Promise<Result<number, string>>;
  update(id: number, completion: Grade): Promise<Result<null, string>>;
};

/** Where the log keeps each entry's activity row. */
export type RowStore = { get(index: number): number | undefined; set(index: number, id: number): void };

export type LoggedAttempt = {
  index: number;
  entry: PuzzleSessionEntry;
  kind: Grade;
  databasePath: string;
  databaseTitle: string;
};

/**
 * The gradings of one tab's entries, one activity row per entry: the first grading inserts it,
 * later ones update it. The calls of an entry run one after another, so a grading made while
 * the entry's insert is still out waits for its row instead of inserting a second one.
 */
export class ActivityLog {
  private readonly queues = new Map<number, Promise<void>>();

  constructor(
    private readonly calls: ActivityCalls,
    private readonly rows: RowStore,
    private readonly failed: (call: string, error: string) => void,
    private readonly now: () => Date = () => new Date(),
  ) {}

  /** Logs the grading in the background; resolves when this entry's calls so far are done. */
  log(attempt: LoggedAttempt): Promise<void> {
    const before = this.queues.get(attempt.index) ?? Promise.resolve();
    const made = this.now();
    const next = before.then(() => this.write(attempt, made));
    this.queues.set(attempt.index, next);
    return next;
  }

  /** Forgets the queues: the session was cleared. */
  clear() {
    this.queues.clear();
  }

  private async write({ index, entry, kind, databasePath, databaseTitle }: LoggedAttempt, made: Date) {
    const row = this.rows.get(index);
    try {
      if (row !== undefined) {
        const answer = await this.calls.update(row, kind);
        if (answer.status === "error") this.failed("updatePuzzleAttemptCompletion failed:", answer.error);
        return;
      }
      const answer = await this.calls.insert({
        puzzleId: entry.id,
        databasePath,
        databaseTitle: puzzleDatabaseName(databaseTitle),
        rating: entry.rating,
        completion: kind,
        attemptedAt: made.toISOString(),
        localDate: localDay(made),
      });
      if (answer.status === "ok") this.rows.set(index, answer.data);
      else this.failed("logPuzzleAttempt failed:", answer.error);
    } catch (e) {
      this.failed("Failed to log puzzle activity:", e instanceof Error ? e.message : String(e));
    }
  }
}

/** The core's activity calls against the activity database. */
export const coreActivityCalls: ActivityCalls = {
  insert: async (attempt) => commands.logPuzzleAttempt(await activityDbPath(), attempt),
  update: async (id, completion) => commands.updatePuzzleAttemptCompletion(await activityDbPath(), id, completion),
};
