// The activity page's calendar arithmetic in a zone with summer time: local dates, ranges
// across the changes of the clock, the calendar's weeks and buckets.
process.env.TZ = "Europe/Berlin";

import { describe, expect, it } from "vitest";
import type { DailyActivity } from "../../src/bindings";
import {
  bucketOf,
  calendarStart,
  calendarWeeks,
  datesBetween,
  labelledWeeks,
  lastYearRange,
  localDateText,
  monthRange,
  parseLocalDate,
  stepMonth,
} from "../../src/state/activity";

const day = (text: string) => parseLocalDate(text)!;
const activity = (localDate: string, solved: number, incorrect = 0): DailyActivity => ({
  localDate,
  total: solved + incorrect,
  correct: solved,
  assisted: 0,
  retried: 0,
  revealed: 0,
  incorrect,
});

describe("local dates", () => {
  it("runs in a zone with summer time", () => {
    expect(new Date(2024, 0, 1).getTimezoneOffset()).not.toBe(new Date(2024, 6, 1).getTimezoneOffset());
  });

  it.each([
    ["2024-02-29", "2024-02-29"],
    ["2023-02-29", null],
    ["2024-02-30", null],
    ["2024-2-09", null],
    ["2024-13-01", null],
    ["2024-00-10", null],
    ["2024-03-31", "2024-03-31"],
    ["2024-10-27", "2024-10-27"],
    ["24-03-31", null],
  ])("parseLocalDate(%s)", (text, expected) => {
    const parsed = parseLocalDate(text);
    expect(parsed && localDateText(parsed)).toBe(expected);
    if (parsed) expect([parsed.getHours(), parsed.getMinutes()]).toEqual([0, 0]);
  });

  it.each([
    // Spring forward: the 31st of March 2024 has 23 hours.
    [new Date(2024, 2, 30, 23, 30), day("2024-04-01"), ["2024-03-30", "2024-03-31", "2024-04-01"]],
    // Fall back: the 27th of October 2024 has 25 hours.
    [new Date(2024, 9, 26, 0, 30), new Date(2024, 9, 28, 0, 10), ["2024-10-26", "2024-10-27", "2024-10-28"]],
    [day("2024-05-05"), day("2024-05-05"), ["2024-05-05"]],
    [day("2024-05-06"), day("2024-05-05"), []],
  ])("datesBetween(%s, %s)", (from, to, expected) => {
    expect(datesBetween(from, to)).toEqual(expected);
  });

  it("takes the last year by calendar days", () => {
    const range = lastYearRange(new Date(2024, 2, 31, 12));
    expect(localDateText(range.from)).toBe("2023-04-01");
    expect(localDateText(range.to)).toBe("2024-03-31");
    expect(range.dates).toHaveLength(366);
    expect(new Set(range.dates).size).toBe(366);
    expect(lastYearRange(new Date(2024, 10, 3, 0, 15)).dates[0]).toBe("2023-11-04");
  });

  it("gives a month's days and steps across the year's ends", () => {
    expect(monthRange(2024, 2).dates.at(-1)).toBe("2024-02-29");
    expect(monthRange(2023, 2).dates).toHaveLength(28);
    expect(monthRange(2024, 10).dates).toHaveLength(31);
    expect(() => monthRange(2024, 13)).toThrow("Invalid month: 13");
    expect(() => monthRange(2024, 0)).toThrow("Invalid month: 0");
    expect(stepMonth({ year: 2025, month: 1 }, -1)).toEqual({ year: 2024, month: 12 });
    expect(stepMonth({ year: 2024, month: 12 }, 1)).toEqual({ year: 2025, month: 1 });
  });
});

describe("the calendar", () => {
  it.each([
    [0, 0],
    [1, 1],
    [3, 1],
    [4, 2],
    [7, 2],
    [8, 3],
    [15, 3],
    [16, 4],
    [120, 4],
  ])("puts %i solved into bucket %i", (solved, bucket) => {
    expect(bucketOf(solved)).toBe(bucket);
  });

  it("lays out weeks from Sunday, ending with today (a Sunday) alone", () => {
    // The 31st of March 2024 is a Sunday, and the day summer time begins.
    const today = new Date(2024, 2, 31, 9);
    const weeks = calendarWeeks(today, [
      activity("2023-03-26", 2),
      activity("2024-03-31", 16),
      activity("2024-01-10", 0, 5),
    ]);
    expect(localDateText(calendarStart(today))).toBe("2023-03-26");
    expect(weeks[0].days[0]).toEqual({ date: "2023-03-26", value: 2, bucket: 1 });
    expect(weeks.at(-1)!.days).toEqual([{ date: "2024-03-31", value: 16, bucket: 4 }]);
    expect(weeks).toHaveLength(54);
    expect(weeks.slice(0, -1).every((w) => w.days.length === 7 && w.first.getDay() === 0)).toBe(true);
    // Only failures: nothing solved.
    const failed = weeks.flatMap((w) => w.days).find((d) => d.date === "2024-01-10");
    expect(failed).toEqual({ date: "2024-01-10", value: 0, bucket: 0 });
    const labels = labelledWeeks(weeks).map((i) => localDateText(weeks[i].first));
    expect(labels.slice(0, 3)).toEqual(["2023-03-26", "2023-04-02", "2023-05-07"]);
    expect(labels).toHaveLength(13);
  });

  it("starts on the day 365 days back when that is a Sunday", () => {
    // 365 days before Sunday the 5th of January 2025 is Saturday the 6th of January 2024.
    expect(localDateText(calendarStart(new Date(2025, 0, 5)))).toBe("2023-12-31");
    // 365 days before Monday the 6th of January 2025 is Sunday the 7th of January 2024.
    expect(localDateText(calendarStart(new Date(2025, 0, 6)))).toBe("2024-01-07");
  });
});
