// The calendar of the last year: one column per week from Sunday, one cell per day coloured
// by the number of puzzles solved that day. A click on a cell chooses its day.
import { Box, Group, Text } from "@mantine/core";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import type { DailyActivity } from "../../bindings";
import { calendarWeeks, labelledWeeks } from "../../state/activity";

const CELL = 11;
const GAP = 2;
const COLUMN = CELL + GAP;
const LABEL_WIDTH = 30;

export const BUCKET_COLOURS = [
  "var(--mantine-color-dark-6)",
  "var(--mantine-color-green-9)",
  "var(--mantine-color-green-7)",
  "var(--mantine-color-green-5)",
  "var(--mantine-color-green-3)",
] as const;

/** The short weekday names of the locale, Sunday first (the 1st of January 2023 was one). */
const weekdayNames = (locale: string) =>
  Array.from({ length: 7 }, (_, i) => new Date(2023, 0, 1 + i).toLocaleDateString(locale, { weekday: "short" }));

export function HeatMap({
  today,
  days,
  onChoose,
}: {
  today: Date;
  days: readonly DailyActivity[];
  onChoose: (date: string) => void;
}) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language.replace("_", "-");
  const weeks = useMemo(() => calendarWeeks(today, days), [today, days]);
  const labels = useMemo(() => new Set(labelledWeeks(weeks)), [weeks]);
  const weekdays = useMemo(() => weekdayNames(locale), [locale]);
  const describe = (date: string, value: number) =>
    `${date}: ${value} ${t(value === 1 ? "PuzzleActivity.PuzzleSolved" : "PuzzleActivity.PuzzlesSolved")}`;

  return (
    <Box style={{ overflowX: "auto" }} data-testid="activity-calendar">
      <Box style={{ display: "inline-block" }}>
        <Box style={{ position: "relative", height: 16, marginLeft: LABEL_WIDTH }}>
          {weeks.map((week, i) =>
            labels.has(i) ? (
              <Text
                key={i}
                size="xs"
                c="dimmed"
                style={{ position: "absolute", left: i * COLUMN, whiteSpace: "nowrap" }}
              >
                {week.first.toLocaleDateString(locale, { month: "short" })}
              </Text>
            ) : null,
          )}
        </Box>
        <Box style={{ display: "flex" }}>
          <Box style={{ width: LABEL_WIDTH, display: "flex", flexDirection: "column", gap: GAP }}>
            {weekdays.map((name, row) => (
              <Text key={row} size="xs" c="dimmed" style={{ height: CELL, lineHeight: `${CELL}px`, fontSize: 9 }}>
                {row % 2 === 1 && row < 6 ? name : ""}
              </Text>
            ))}
          </Box>
          <Box style={{ display: "flex", gap: GAP }}>
            {weeks.map((week, i) => (
              <Box key={i} style={{ display: "flex", flexDirection: "column", gap: GAP, width: CELL }}>
                {week.days.map((day) => (
                  // The browser's own tooltip: hundreds of cells stay cheap to draw.
                  <button
                    key={day.date}
                    type="button"
                    title={describe(day.date, day.value)}
                    aria-label={describe(day.date, day.value)}
                    data-date={day.date}
                    data-bucket={day.bucket}
                    onClick={() => onChoose(day.date)}
                    style={{
                      width: CELL,
                      height: CELL,
                      borderRadius: 2,
                      border: 0,
                      padding: 0,
                      cursor: "pointer",
                      background: BUCKET_COLOURS[day.bucket],
                    }}
                  />
                ))}
              </Box>
            ))}
          </Box>
        </Box>
        <Group gap={4} justify="flex-end" mt="xs">
          <Text size="xs" c="dimmed">
            {t("PuzzleActivity.Less")}
          </Text>
          {BUCKET_COLOURS.map((colour) => (
            <Box key={colour} style={{ width: CELL, height: CELL, borderRadius: 2, background: colour }} />
          ))}
          <Text size="xs" c="dimmed">
            {t("PuzzleActivity.More")}
          </Text>
        </Group>
      </Box>
    </Box>
  );
}
