// The puzzle activity as the activity page reads it: local calendar dates, the calendar's
// weeks and buckets, and the page's loads from the activity database. Every date is a local
// calendar day written "YYYY-MM-DD"; days are counted on the calendar, never as 24 hours, so
// a change to or from summer time moves no day.
import {
  type ActivitySummary,
  commands,
  type DailyActivity,
  type DatabaseActivity,
  type PuzzleAttemptRecord,
  type Result,
} from "../bindings";
import { unwrapResult } from "../utils/unwrap";
import { resolveFolder } from "../utils/shell";

let activityPath: Promise<string> | null = null;

/** The activity database: "activity/puzzle_activity.db3" in the application data, resolved
 * once per run (a failure is tried again). */
export function activityDbPath(): Promise<string> {
  activityPath ??= resolveFolder("AppData", "activity").then(
    (folder) => `${folder.replace(/\/+$/, "")}/puzzle_activity.db3`,
    (e: unknown) => {
      activityPath = null;
      throw e;
    },
  );
  return activityPath;
}

// ---------------------------------------------------------------------------------------
// Local dates

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

export function localDateText(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The local midnight of a "YYYY-MM-DD" text, or null when the text names no calendar day. */
export function parseLocalDate(text: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const [year, month, day] = match.slice(1).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  const date = new Date(year, month - 1, day);
  // Years below 100 would otherwise be read as 19xx.
  date.setFullYear(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

/** The local midnight `days` calendar days after (or before) `date`'s day. */
export function addDays(date: Date, days: number): Date {
  const next = new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
  next.setFullYear(date.getFullYear(), date.getMonth(), date.getDate() + days);
  return next;
}

/** Every day from `from` to `to`, both included, as date texts. */
export function datesBetween(from: Date, to: Date): string[] {
  const dates: string[] = [];
  const last = localDateText(to);
  for (let day = addDays(from, 0); localDateText(day) <= last; day = addDays(day, 1)) dates.push(localDateText(day));
  return dates;
}

export type DateRange = { from: Date; to: Date; dates: string[] };

export function lastYearRange(today: Date): DateRange {
  const from = addDays(today, -365);
  const to = addDays(today, 0);
  return { from, to, dates: datesBetween(from, to) };
}

/** The days of a month (1..12) of a year. */
export function monthRange(year: number, month: number): DateRange {
  if (!Number.isInteger(month) || month < 1 || month > 12) throw new Error(`Invalid month: ${month}`);
  const from = new Date(year, month - 1, 1);
  from.setFullYear(year, month - 1, 1);
  const to = new Date(year, month, 0);
  to.setFullYear(year, month, 0);
  return { from, to, dates: datesBetween(from, to) };
}

/** The month shown after (+1) or before (−1) a month, across the year's ends. */
export function stepMonth({ year, month }: { year: number; month: number }, step: 1 | -1) {
  const index = year * 12 + (month - 1) + step;
  return { year: Math.floor(index / 12), month: (((index % 12) + 12) % 12) + 1 };
}

// ---------------------------------------------------------------------------------------
// The calendar

export const solvedOf = (day: Pick<DailyActivity, "correct" | "assisted" | "retried" | "revealed">) =>
  day.correct + day.assisted + day.retried + day.revealed;

/** 0 for no puzzle solved, then 1..3, 4..7, 8..15 and 16 or more. */
export function bucketOf(solved: number): 0 | 1 | 2 | 3 | 4 {
  if (solved <= 0) return 0;
  if (solved <= 3) return 1;
  if (solved <= 7) return 2;
  if (solved <= 15) return 3;
  return 4;
}

/** The first day the calendar shows: the Sunday on or before the day 365 days back. */
export function calendarStart(today: Date): Date {
  const back = addDays(today, -365);
  return addDays(back, -back.getDay());
}

export type CalendarDay = { date: string; value: number; bucket: 0 | 1 | 2 | 3 | 4 };
/** One column of the calendar: a week from Sunday; the last may end early, with today. */
export type CalendarWeek = { days: CalendarDay[]; first: Date };

export function calendarWeeks(today: Date, days: readonly DailyActivity[]): CalendarWeek[] {
  const solved = new Map(days.map((d) => [d.localDate, solvedOf(d)]));
  const weeks: CalendarWeek[] = [];
  const start = calendarStart(today);
  datesBetween(start, today).forEach((date, i) => {
    if (i % 7 === 0) weeks.push({ days: [], first: addDays(start, i) });
    const value = solved.get(date) ?? 0;
    weeks[weeks.length - 1].days.push({ date, value, bucket: bucketOf(value) });
  });
  return weeks;
}

/** The weeks that carry a month label: the first, and each whose first day is in another
 * month than the first day of the week before. */
export function labelledWeeks(weeks: readonly CalendarWeek[]): number[] {
  return weeks
    .map((week, i) => (i === 0 || week.first.getMonth() !== weeks[i - 1].first.getMonth() ? i : -1))
    .filter((i) => i >= 0);
}

// ---------------------------------------------------------------------------------------
// Loads

export type ActivityOverview = {
  summary: ActivitySummary | null;
  year: DailyActivity[];
  databases: DatabaseActivity[];
  /** The errors of the calls that failed (each already shown); the others' answers are kept. */
  failures: unknown[];
};

/** The summary, the calendar's days and the per-database totals, asked together. The days
 * are those the calendar shows, from its first Sunday on. */
export async function loadActivity(today: Date): Promise<ActivityOverview> {
  const path = await activityDbPath();
  const todayText = localDateText(today);
  const [summary, year, databases] = await Promise.all([
    commands.getPuzzleActivitySummary(path, todayText),
    commands.getPuzzleActivityRange(path, localDateText(calendarStart(today)), todayText),
    commands.getPuzzleActivityByDatabase(path),
  ]);
  const failures: unknown[] = [];
  const take = <T>(result: Result<T, string>, fallback: T): T => {
    try {
      return unwrapResult(result);
    } catch (e) {
      failures.push(e);
      return fallback;
    }
  };
  return { summary: take(summary, null), year: take(year, []), databases: take(databases, []), failures };
}

export async function loadMonth(year: number, month: number): Promise<DailyActivity[]> {
  const { from, to } = monthRange(year, month);
  const path = await activityDbPath();
  return unwrapResult(await commands.getPuzzleActivityRange(path, localDateText(from), localDateText(to)));
}

export async function loadDay(date: string): Promise<PuzzleAttemptRecord[]> {
  return unwrapResult(await commands.getPuzzleAttemptsByDate(await activityDbPath(), date));
}

// ---------------------------------------------------------------------------------------
// Completion kinds

export const COMPLETIONS = ["correct", "assisted", "retried", "revealed", "incorrect"] as const;
export type Completion = (typeof COMPLETIONS)[number];

export const COMPLETION_LOOK: Record<Completion, { color: string; titleKey: string }> = {
  correct: { color: "green", titleKey: "Puzzle.Correct" },
  assisted: { color: "orange", titleKey: "Puzzle.Assisted" },
  retried: { color: "yellow", titleKey: "Puzzle.Retried" },
  revealed: { color: "blue", titleKey: "Puzzle.Revealed" },
  incorrect: { color: "red", titleKey: "Puzzle.Incorrect" },
};

/** A stored completion as the page shows it: one it does not know counts as "incorrect". */
export const completionOf = (text: string): Completion =>
  (COMPLETIONS as readonly string[]).includes(text) ? (text as Completion) : "incorrect";

/** The local time of an attempt as two-digit hours and minutes, or "" when it does not read. */
export function attemptTime(attemptedAt: string, locale?: string): string {
  const date = new Date(attemptedAt);
  if (Number.isNaN(date.getTime())) return "";
  return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}
