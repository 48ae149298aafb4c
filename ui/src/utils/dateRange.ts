// Ranges of dates chosen by preset or by hand: the accounts' downloads and the puzzle pages.
export const DATE_RANGE_PRESETS = ["7d", "30d", "90d", "1y", "all"] as const;
export type DateRangePreset = (typeof DATE_RANGE_PRESETS)[number];
export type DateRange = { start: Date | null; end: Date | null };

const DAYS: Record<Exclude<DateRangePreset, "all" | "1y">, number> = { "7d": 7, "30d": 30, "90d": 90 };

/** The range of a preset at `now`: "all" has no bounds; the others end now. */
export function presetRange(preset: DateRangePreset, now = new Date()): DateRange {
  if (preset === "all") return { start: null, end: null };
  const start = new Date(now);
  if (preset === "1y") start.setFullYear(start.getFullYear() - 1);
  else start.setDate(start.getDate() - DAYS[preset]);
  return { start, end: new Date(now) };
}

/** A range is valid unless its start lies after its end; equal dates are valid. */
export const validRange = (start: Date | null, end: Date | null) => !start || !end || start.getTime() <= end.getTime();

/** The last instant of a date's local day. */
export function endOfDay(date: Date): Date {
  const end = new Date(date);
  end.setHours(23, 59, 59, 999);
  return end;
}
