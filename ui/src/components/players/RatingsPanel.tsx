// The rating over a range of dates: presets back from the last date, or a range slider.
import { AreaChart } from "@mantine/charts";
import { RangeSlider, Stack, Tabs, Text } from "@mantine/core";
import { useMemo, useState } from "react";
import {
  type DateRange,
  gamesInRange,
  presetRange,
  RATING_PRESETS,
  type RatingPreset,
  ratingDates,
  ratingDomain,
  ratingPoints,
  today,
  totalsOf,
} from "../../state/playerStats";
import { type PanelProps, useGameFilter } from "./GameFilter";
import { ResultBar } from "./ResultBar";

const PRESET_LABELS: Record<RatingPreset, string> = {
  "7d": "7 days",
  "30d": "30 days",
  "90d": "90 days",
  "1y": "1 year",
  all: "All time",
};

// Beyond this many points a dot for each would only hide the line.
const MAX_DOTS = 100;

// Instants are midnight UTC of a calendar day: shown as that day whatever the time zone. One
// formatter for all: the axis and the slider format many dates.
const DATE_FORMAT = new Intl.DateTimeFormat(undefined, { timeZone: "UTC" });
const localDate = (instant: number) => DATE_FORMAT.format(instant);

const DAY = 24 * 60 * 60 * 1000;
const TICKS = 5;

/** Up to five days spread evenly from the first to the last, both included. */
function dayTicks(from: number, to: number): number[] {
  const days = Math.round((to - from) / DAY);
  const steps = Math.min(TICKS - 1, days);
  if (steps <= 0) return [from];
  return Array.from({ length: steps + 1 }, (_, i) => from + Math.round((days * i) / steps) * DAY);
}

export function RatingsPanel(props: PanelProps) {
  const { games, selectors } = useGameFilter(props, false);
  const dates = useMemo(() => ratingDates(games, today()), [games]);
  const [preset, setPreset] = useState<RatingPreset | null>("all");
  const [chosen, setChosen] = useState<DateRange | null>(null);
  const last = dates.length - 1;
  // A preset follows the dates; a range set by hand stays within them.
  const range = useMemo<DateRange>(
    () =>
      preset ? presetRange(dates, preset) : [Math.min(chosen?.[0] ?? 0, last), Math.min(chosen?.[1] ?? last, last)],
    [preset, chosen, dates, last],
  );
  const inRange = useMemo(() => gamesInRange(games, dates, range), [games, dates, range]);
  const totals = totalsOf(inRange);
  const points = useMemo(() => ratingPoints(inRange).map((p) => ({ date: p.date, Rating: p.rating })), [inRange]);
  const domain = ratingDomain(points.map((p) => ({ date: p.date, rating: p.Rating })));
  return (
    <Stack gap="sm" data-ratings>
      {selectors}
      <Tabs value={preset} onChange={(value) => setPreset(RATING_PRESETS.find((p) => p === value) ?? null)}>
        <Tabs.List>
          {RATING_PRESETS.map((p) => (
            <Tabs.Tab key={p} value={p}>
              {PRESET_LABELS[p]}
            </Tabs.Tab>
          ))}
        </Tabs.List>
      </Tabs>
      <Text fw={700} size="lg" data-total>
        {totals.games.toLocaleString()} Games
      </Text>
      {dates.length > 1 && (
        <>
          {totals.games > 0 && <ResultBar wins={totals.won} draws={totals.drawn} losses={totals.lost} />}
          <AreaChart
            h={300}
            data={points}
            dataKey="date"
            series={[{ name: "Rating", color: "blue.6" }]}
            curveType="linear"
            withGradient
            connectNulls
            withDots={points.length <= MAX_DOTS}
            data-rating-chart
            xAxisProps={{
              type: "number",
              domain: [dates[range[0]], dates[range[1]]],
              allowDataOverflow: true,
              // Given ticks: the axis measures no labels beyond these.
              ticks: dayTicks(dates[range[0]], dates[range[1]]),
              interval: 0,
              tickFormatter: (value: number) => localDate(value),
            }}
            yAxisProps={domain ? { domain } : undefined}
            tooltipProps={{ labelFormatter: (value: number) => localDate(value) }}
          />
          <RangeSlider
            aria-label="Dates"
            min={0}
            max={last}
            step={1}
            minRange={Math.min(2, last)}
            value={range}
            label={(index) => (dates[index] === undefined ? "" : localDate(dates[index]))}
            onChange={(value) => {
              setPreset(null);
              setChosen(value);
            }}
            mx="sm"
            mb="lg"
          />
        </>
      )}
    </Stack>
  );
}
