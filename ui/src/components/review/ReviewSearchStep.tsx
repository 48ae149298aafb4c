// The review page's first step: the database and the filters of the game search.
import { Button, Group, Paper, Select, SimpleGrid, Stack, Text, TextInput, Title } from "@mantine/core";
import { IconRefresh, IconSearch, IconX } from "@tabler/icons-react";
import { useAtom } from "jotai";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { DatabaseEntry } from "../../state/databases";
import { REVIEW_RESULTS, reviewFiltersAtom, type ReviewResultFilter } from "../../state/review";
import { PlayerSearchBox } from "../databaseView/PlayerSearchBox";
import { OpeningFamilyButton } from "../openings/OpeningFamilyDialog";
import { fromGameDate, toGameDate } from "./reviewSearch";

type OpenedDatabase = Extract<DatabaseEntry, { type: "success" }>;

const RESULT_LABELS: Record<ReviewResultFilter, string> = {
  any: "Review.AnyResult",
  "1-0": "1-0",
  "1/2-1/2": "½-½",
  "0-1": "0-1",
};

export function ReviewSearchStep({
  databases,
  database,
  chooseDatabase,
  refresh,
  clearFilters,
  searchAndContinue,
  loading,
}: {
  databases: OpenedDatabase[];
  database: OpenedDatabase | null;
  chooseDatabase: (file: string | null) => void;
  refresh: () => void;
  clearFilters: () => void;
  searchAndContinue: () => void;
  loading: boolean;
}) {
  const { t } = useTranslation();
  const [filters, setFilters] = useAtom(reviewFiltersAtom);
  // The player boxes keep their own text: a new key empties them when the filters are cleared.
  const [generation, setGeneration] = useState(0);
  const change = (part: Partial<typeof filters>) => setFilters((f) => ({ ...f, ...part }));

  return (
    <Paper withBorder p="md" data-testid="review-search">
      <Stack>
        <Group justify="space-between">
          <Title order={4}>{t("Review.SearchGames")}</Title>
          <Group gap="xs">
            <Button variant="default" size="xs" leftSection={<IconRefresh size={14} />} onClick={refresh}>
              {t("Review.RefreshGames")}
            </Button>
            <Button
              variant="default"
              size="xs"
              leftSection={<IconX size={14} />}
              onClick={() => {
                clearFilters();
                setGeneration((g) => g + 1);
              }}
            >
              {t("Review.ClearFilters")}
            </Button>
          </Group>
        </Group>
        <Select
          label={t("Review.Database")}
          placeholder={t("Review.SelectDatabase")}
          data={databases.map((d) => ({ value: d.file, label: `${d.title} (${d.game_count.toLocaleString()} games)` }))}
          value={database?.file ?? null}
          onChange={(file) => {
            chooseDatabase(file);
            setGeneration((g) => g + 1);
          }}
          allowDeselect={false}
        />
        {database && (
          <Text size="sm" c="dimmed" data-testid="games-available">
            {database.game_count.toLocaleString()} {t("Review.GamesAvailable")}
          </Text>
        )}
        {database && (
          <SimpleGrid cols={2} key={`${database.file}-${generation}`}>
            <PlayerSearchBox
              file={database.file}
              label={t("Review.Player1")}
              placeholder={t("Review.SearchPlayer")}
              value={filters.player1 ?? undefined}
              setValue={(id) => change({ player1: id ?? null })}
            />
            <PlayerSearchBox
              file={database.file}
              label={t("Review.Player2")}
              placeholder={t("Review.SearchPlayer")}
              value={filters.player2 ?? undefined}
              setValue={(id) => change({ player2: id ?? null })}
            />
          </SimpleGrid>
        )}
        <SimpleGrid cols={2}>
          <Select
            label={t("Review.Result")}
            data={REVIEW_RESULTS.map((r) => ({ value: r, label: t(RESULT_LABELS[r]) }))}
            value={filters.result}
            onChange={(r) => change({ result: (r ?? "any") as ReviewResultFilter })}
            allowDeselect={false}
          />
          <Stack gap={4}>
            <Text size="sm" fw={500}>
              {t("OpeningFamilies.Title")}
            </Text>
            <OpeningFamilyButton
              selection={filters.openingFamilies}
              onChange={(openingFamilies) => change({ openingFamilies })}
            />
          </Stack>
        </SimpleGrid>
        <Stack gap={4}>
          <Text size="sm" fw={500}>
            {t("Review.DateRange")}
          </Text>
          <SimpleGrid cols={2}>
            <TextInput
              type="date"
              aria-label={t("Review.StartDate")}
              description={t("Review.From")}
              value={fromGameDate(filters.startDate)}
              onChange={(e) => change({ startDate: toGameDate(e.currentTarget.value) })}
            />
            <TextInput
              type="date"
              aria-label={t("Review.EndDate")}
              description={t("Review.To")}
              value={fromGameDate(filters.endDate)}
              onChange={(e) => change({ endDate: toGameDate(e.currentTarget.value) })}
            />
          </SimpleGrid>
        </Stack>
        <Group justify="space-between">
          <Text size="sm" c="dimmed">
            {loading ? t("Review.LoadingGames") : ""}
          </Text>
          <Button leftSection={<IconSearch size={16} />} disabled={!database} onClick={searchAndContinue}>
            {t("Review.SearchAndContinue")}
          </Button>
        </Group>
      </Stack>
    </Paper>
  );
}
