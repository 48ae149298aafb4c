// Totals, the result bar and the games per month (or per year over a long span).
import { BarChart } from "@mantine/charts";
import { Paper, Stack, Text } from "@mantine/core";
import { useMemo, useState } from "react";
import { monthlyBars, monthlyCounts, totalsOf, yearOfBar } from "../../state/playerStats";
import { type PanelProps, useGameFilter } from "./GameFilter";
import { ResultBar } from "./ResultBar";

type TooltipArgs = { label?: string | number; payload?: readonly { value?: unknown }[] };

function BarTooltip({ label, payload, yearChosen }: TooltipArgs & { yearChosen: boolean }) {
  if (!payload?.length) return null;
  return (
    <Paper px="sm" py="xs" withBorder shadow="sm" data-bar-tooltip>
      <Text fw={600}>{label}</Text>
      <Text size="sm">Games : {String(payload[0].value)}</Text>
      <Text size="xs" c="dimmed">
        Click to {yearChosen ? "return to the years view" : "see the month details"}.
      </Text>
    </Paper>
  );
}

export function OverviewPanel(props: PanelProps) {
  const { games, selectors } = useGameFilter(props, true);
  const totals = useMemo(() => totalsOf(games), [games]);
  const months = useMemo(() => monthlyCounts(games), [games]);
  const [year, setYear] = useState<number | null>(null);
  const bars = useMemo(() => monthlyBars(months, year), [months, year]);
  return (
    <Stack gap="sm" data-overview>
      {selectors}
      <Text fw={700} size="lg" data-total>
        {totals.games.toLocaleString()} Games
      </Text>
      {totals.games > 0 && (
        <>
          <ResultBar wins={totals.won} draws={totals.drawn} losses={totals.lost} />
          <BarChart
            h={300}
            data={bars}
            dataKey="label"
            series={[{ name: "Games", color: "blue.6" }]}
            tickLine="none"
            data-monthly-chart
            tooltipProps={{ content: (args) => <BarTooltip {...(args as TooltipArgs)} yearChosen={year !== null} /> }}
            barChartProps={{
              onClick: (state) => {
                const chosen = state?.activeLabel === undefined ? null : yearOfBar(String(state.activeLabel));
                if (chosen !== null) setYear((current) => (current === null ? chosen : null));
              },
            }}
            barProps={{ cursor: "pointer" }}
          />
        </>
      )}
    </Stack>
  );
}
