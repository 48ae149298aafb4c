// The activity page: totals and streaks, the calendar of the last year, one month as a chart,
// the totals per puzzle database, and the attempts of a chosen day. It only reads, once each
// time it is opened.
import { Box, Center, Group, Loader, Paper, Progress, SimpleGrid, Stack, Tabs, Text, Title } from "@mantine/core";
import { IconFlame, IconPuzzleOff } from "@tabler/icons-react";
import { type ReactNode, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ActivitySummary, DailyActivity, PuzzleAttemptRecord } from "../../bindings";
import {
  type ActivityOverview,
  COMPLETION_LOOK,
  COMPLETIONS,
  loadActivity,
  loadDay,
  loadMonth,
  localDateText,
} from "../../state/activity";
import { DatabaseActivityList } from "./DatabaseActivityList";
import { DayDialog } from "./DayDialog";
import { HeatMap } from "./HeatMap";
import { type Month, MonthChart } from "./MonthChart";

function Figure({ label, value, note }: { label: string; value: ReactNode; note?: string }) {
  return (
    <Stack gap={2} data-figure={label}>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text fw={700} size="xl" data-value>
        {value}
      </Text>
      {note && (
        <Text size="xs" c="dimmed">
          {note}
        </Text>
      )}
    </Stack>
  );
}

function SummaryCard({ summary }: { summary: ActivitySummary }) {
  const { t } = useTranslation();
  const total = summary.totalAttempts;
  return (
    <Paper withBorder p="md" data-testid="activity-summary">
      <SimpleGrid cols={{ base: 3, md: 6 }}>
        <Figure
          label={t("PuzzleActivity.TotalSolved")}
          value={summary.totalSolved}
          note={t("PuzzleActivity.OutOfTotal", { total })}
        />
        <Figure label={t("PuzzleActivity.SuccessRate")} value={`${summary.successRate}%`} />
        <Figure
          label={t("PuzzleActivity.AverageRating")}
          value={summary.averageSolvedRating === 0 ? "—" : summary.averageSolvedRating}
        />
        <Figure label={t("PuzzleActivity.ActiveDays")} value={summary.activeDays} />
        <Figure
          label={t("PuzzleActivity.CurrentStreak")}
          value={
            <Group gap={4} component="span">
              {summary.currentStreakDays}
              {summary.currentStreakDays >= 2 && <IconFlame size={20} color="var(--mantine-color-orange-6)" />}
            </Group>
          }
        />
        <Figure label={t("PuzzleActivity.LongestStreak")} value={summary.longestStreakDays} />
      </SimpleGrid>
      <Progress.Root size="lg" mt="md">
        {COMPLETIONS.map((kind) => (
          <Progress.Section
            key={kind}
            value={total ? (summary[kind] / total) * 100 : 0}
            color={COMPLETION_LOOK[kind].color}
          />
        ))}
      </Progress.Root>
      <Group gap="md" mt="xs">
        {COMPLETIONS.map((kind) => (
          <Group key={kind} gap={4} data-kind={kind}>
            <Box
              style={{
                width: 10,
                height: 10,
                borderRadius: 2,
                background: `var(--mantine-color-${COMPLETION_LOOK[kind].color}-6)`,
              }}
            />
            <Text size="xs">
              {t(COMPLETION_LOOK[kind].titleKey)}: {summary[kind]}
            </Text>
          </Group>
        ))}
      </Group>
    </Paper>
  );
}

export function ActivityPage() {
  const { t } = useTranslation();
  const today = useMemo(() => new Date(), []);
  const [loading, setLoading] = useState(true);
  const [overview, setOverview] = useState<ActivityOverview>({ summary: null, year: [], databases: [], failures: [] });
  const [month, setMonth] = useState<Month>({ year: today.getFullYear(), month: today.getMonth() + 1 });
  const [monthDays, setMonthDays] = useState<DailyActivity[]>([]);
  const [day, setDay] = useState<string | null>(null);
  const [attempts, setAttempts] = useState<PuzzleAttemptRecord[]>([]);
  const [dayLoading, setDayLoading] = useState(false);

  useEffect(() => {
    let live = true;
    loadActivity(today)
      .then((loaded) => {
        for (const failure of loaded.failures) console.error("Failed to load puzzle activity:", failure);
        if (live) setOverview(loaded);
      })
      .catch((e) => console.error("Failed to load puzzle activity:", e))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [today]);

  useEffect(() => {
    let live = true;
    loadMonth(month.year, month.month)
      .then((days) => live && setMonthDays(days))
      .catch((e) => console.error("Failed to load month activity:", e));
    return () => {
      live = false;
    };
  }, [month]);

  useEffect(() => {
    if (day === null) return;
    let live = true;
    setAttempts([]);
    setDayLoading(true);
    loadDay(day)
      .then((list) => live && setAttempts(list))
      .catch((e) => console.error("Failed to load day attempts:", e))
      .finally(() => live && setDayLoading(false));
    return () => {
      live = false;
    };
  }, [day]);

  if (loading)
    return (
      <Center h="100%" data-testid="activity-loading">
        <Loader />
      </Center>
    );
  const { summary } = overview;
  if (!summary || summary.totalAttempts === 0)
    return (
      <Center h="100%" data-page={t("PuzzleActivity.Title")}>
        <Stack align="center" gap="xs" data-testid="activity-empty">
          <IconPuzzleOff size={48} />
          <Title order={3}>{t("PuzzleActivity.NoActivity")}</Title>
          <Text c="dimmed">{t("PuzzleActivity.NoActivityDesc")}</Text>
        </Stack>
      </Center>
    );

  return (
    <Stack p="md" gap="md" h="100%" style={{ overflowY: "auto" }} data-page={t("PuzzleActivity.Title")}>
      <Group justify="space-between">
        <Title order={1}>{t("PuzzleActivity.Title")}</Title>
        <Text c="dimmed">{t("PuzzleActivity.LastActivity", { date: localDateText(today) })}</Text>
      </Group>
      <SummaryCard summary={summary} />
      <Paper withBorder p="md">
        <Tabs defaultValue="calendar" keepMounted={false}>
          <Tabs.List mb="md">
            <Tabs.Tab value="calendar">{t("PuzzleActivity.TabCalendar")}</Tabs.Tab>
            <Tabs.Tab value="month">{t("PuzzleActivity.TabMonth")}</Tabs.Tab>
            <Tabs.Tab value="databases">{t("PuzzleActivity.TabDatabases")}</Tabs.Tab>
          </Tabs.List>
          <Tabs.Panel value="calendar">
            <HeatMap today={today} days={overview.year} onChoose={setDay} />
          </Tabs.Panel>
          <Tabs.Panel value="month">
            <MonthChart month={month} days={monthDays} onMonth={setMonth} onChoose={setDay} />
          </Tabs.Panel>
          <Tabs.Panel value="databases">
            <DatabaseActivityList databases={overview.databases} />
          </Tabs.Panel>
        </Tabs>
      </Paper>
      <DayDialog date={day} attempts={attempts} loading={dayLoading} onClose={() => setDay(null)} />
    </Stack>
  );
}
