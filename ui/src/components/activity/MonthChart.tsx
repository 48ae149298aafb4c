// One month of activity: a stacked bar per day, solved under failed, with the month's totals.
// A click on a day's bar chooses that day.
import { BarChart } from "@mantine/charts";
import { ActionIcon, Group, Paper, Stack, Text } from "@mantine/core";
import { IconChevronLeft, IconChevronRight } from "@tabler/icons-react";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import type { DailyActivity } from "../../bindings";
import { monthRange, solvedOf, stepMonth } from "../../state/activity";

export type Month = { year: number; month: number };

type TooltipArgs = { label?: string | number; payload?: readonly { name?: string; value?: unknown }[] };

export function MonthChart({
  month,
  days,
  onMonth,
  onChoose,
}: {
  month: Month;
  days: readonly DailyActivity[];
  onMonth: (month: Month) => void;
  onChoose: (date: string) => void;
}) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language.replace("_", "-");
  const range = useMemo(() => monthRange(month.year, month.month), [month]);
  const bars = useMemo(() => {
    const byDate = new Map(days.map((d) => [d.localDate, d]));
    return range.dates.map((date) => {
      const day = byDate.get(date);
      return { day: String(Number(date.slice(8))), date, solved: day ? solvedOf(day) : 0, failed: day?.incorrect ?? 0 };
    });
  }, [days, range]);
  const solved = bars.reduce((sum, b) => sum + b.solved, 0);
  const attempts = bars.reduce((sum, b) => sum + b.solved + b.failed, 0);
  const title = range.from.toLocaleDateString(locale, { month: "long" });
  const fullDate = (day: string | number | undefined) => {
    const bar = bars.find((b) => b.day === String(day));
    if (!bar) return "";
    const [y, m, d] = bar.date.split("-").map(Number);
    return new Date(y, m - 1, d).toLocaleDateString(locale, { year: "numeric", month: "long", day: "numeric" });
  };

  const Tip = ({ label, payload }: TooltipArgs) =>
    payload?.length ? (
      <Paper px="sm" py="xs" withBorder shadow="sm">
        <Text fw={600}>{fullDate(label)}</Text>
        {payload.map((p) => (
          <Text key={p.name} size="sm">
            {t(p.name === "failed" ? "PuzzleActivity.Failed" : "PuzzleActivity.Solved")}: {String(p.value)}
          </Text>
        ))}
      </Paper>
    ) : null;

  return (
    <Stack gap="sm" data-testid="activity-month">
      <Group justify="space-between">
        <Group gap="xs">
          <ActionIcon
            variant="subtle"
            aria-label={t("PuzzleActivity.PreviousMonth")}
            onClick={() => onMonth(stepMonth(month, -1))}
          >
            <IconChevronLeft size={18} />
          </ActionIcon>
          <Text fw={600} miw={140} ta="center" data-testid="activity-month-title">
            {title} {month.year}
          </Text>
          <ActionIcon
            variant="subtle"
            aria-label={t("PuzzleActivity.NextMonth")}
            onClick={() => onMonth(stepMonth(month, 1))}
          >
            <IconChevronRight size={18} />
          </ActionIcon>
        </Group>
        <Group gap="lg">
          <Text size="sm">
            {t("PuzzleActivity.MonthSolved")}: <b data-testid="month-solved">{solved}</b>
          </Text>
          <Text size="sm">
            {t("PuzzleActivity.MonthAttempts")}: <b data-testid="month-attempts">{attempts}</b>
          </Text>
        </Group>
      </Group>
      <BarChart
        h={250}
        data={bars}
        dataKey="day"
        type="stacked"
        strokeDasharray="3 3"
        series={[
          { name: "solved", label: t("PuzzleActivity.Solved"), color: "green.6" },
          { name: "failed", label: t("PuzzleActivity.Failed"), color: "red.6" },
        ]}
        yAxisProps={{ allowDecimals: false }}
        tooltipProps={{ content: (args) => <Tip {...(args as TooltipArgs)} /> }}
        barChartProps={{
          onClick: (state) => {
            const bar = bars.find((b) => b.day === String(state?.activeLabel));
            if (bar) onChoose(bar.date);
          },
        }}
        barProps={{ cursor: "pointer" }}
      />
    </Stack>
  );
}
