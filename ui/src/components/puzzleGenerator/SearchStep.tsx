// The generator's first step: the game database, the user's own games and the other filters.
import {
  ActionIcon,
  Button,
  Divider,
  Group,
  Loader,
  Paper,
  Select,
  SimpleGrid,
  Stack,
  Text,
  Title,
  Tooltip,
} from "@mantine/core";
import { IconRefresh, IconSearch, IconX } from "@tabler/icons-react";
import { useAtom, useAtomValue } from "jotai";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { isLichess } from "../../state/accounts";
import type { DatabaseEntry } from "../../state/databases";
import { generatorFiltersAtom, generatorSearchingAtom, type PlayedAs } from "../../state/puzzleGenerator";
import { REVIEW_RESULTS, type ReviewResultFilter } from "../../state/review";
import { sessionsAtom } from "../../state/settings";
import { DateRangePicker } from "../common/DateRangePicker";
import { PlayerSearchBox } from "../databaseView/PlayerSearchBox";
import { OpeningFamilyButton } from "../openings/OpeningFamilyDialog";

export type OpenedDatabase = Extract<DatabaseEntry, { type: "success" }>;

const RESULT_LABELS: Record<ReviewResultFilter, string> = {
  any: "PuzzleGen.AnyResult",
  "1-0": "1-0",
  "1/2-1/2": "½-½",
  "0-1": "0-1",
};

const pad = (n: number) => String(n).padStart(2, "0");
/** A local date as the database writes dates, "YYYY.MM.DD". */
export const gameDateOf = (date: Date | null) =>
  date ? `${date.getFullYear()}.${pad(date.getMonth() + 1)}.${pad(date.getDate())}` : null;
export function dateOfGameDate(text: string | null): Date | null {
  const m = text ? /^(\d{4})\.(\d{2})\.(\d{2})$/.exec(text) : null;
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

export function SearchStep({
  databases,
  database,
  chooseDatabase,
  refresh,
  clearFilters,
  searchAndContinue,
}: {
  databases: OpenedDatabase[];
  database: OpenedDatabase | null;
  chooseDatabase: (file: string) => void;
  refresh: () => void;
  clearFilters: () => void;
  searchAndContinue: () => void;
}) {
  const { t } = useTranslation();
  const [filters, setFilters] = useAtom(generatorFiltersAtom);
  const searching = useAtomValue(generatorSearchingAtom);
  const sessions = useAtomValue(sessionsAtom);
  // The player boxes keep their own text: a new key empties them when the filters are reset.
  const [generation, setGeneration] = useState(0);
  const change = (part: Partial<typeof filters>) => setFilters((f) => ({ ...f, ...part }));
  const names = useMemo(() => {
    const all = sessions.flatMap((s) => [s.player, isLichess(s) ? s.lichess.username : s.chessCom.username]);
    return [...new Set(all.filter((n): n is string => !!n))];
  }, [sessions]);

  return (
    <Paper withBorder p="md" data-testid="generator-search">
      <Stack>
        <Group justify="space-between">
          <Title order={4}>{t("PuzzleGen.SearchGames")}</Title>
          <Group gap="xs">
            <Tooltip label={t("PuzzleGen.RefreshGames")}>
              <ActionIcon variant="default" aria-label={t("PuzzleGen.RefreshGames")} onClick={refresh}>
                <IconRefresh size={16} />
              </ActionIcon>
            </Tooltip>
            <Tooltip label={t("PuzzleGen.ClearFilters")}>
              <ActionIcon
                variant="default"
                aria-label={t("PuzzleGen.ClearFilters")}
                onClick={() => {
                  clearFilters();
                  setGeneration((g) => g + 1);
                }}
              >
                <IconX size={16} />
              </ActionIcon>
            </Tooltip>
          </Group>
        </Group>
        <Select
          label={t("PuzzleGen.Database")}
          placeholder={t("PuzzleGen.SelectDatabase")}
          searchable
          data={databases.map((d) => ({
            value: d.file,
            label: `${d.title} (${d.game_count.toLocaleString()} games)`,
          }))}
          value={database?.file ?? null}
          onChange={(file) => {
            if (!file) return;
            chooseDatabase(file);
            setGeneration((g) => g + 1);
          }}
          allowDeselect={false}
        />
        {database && (
          <Text size="sm" c="dimmed" data-testid="games-available">
            {database.game_count.toLocaleString()} {t("PuzzleGen.GamesAvailable")}
          </Text>
        )}
        {database && (
          <>
            <Divider label={t("PuzzleGen.MyGamesFilter")} labelPosition="left" />
            <SimpleGrid cols={2}>
              <Select
                label={t("PuzzleGen.YourName")}
                placeholder={t("PuzzleGen.SelectYourName")}
                description={t("PuzzleGen.YourNameDesc")}
                data={names}
                searchable
                clearable
                value={filters.userName}
                onChange={(userName) => change({ userName })}
              />
              {filters.userName && (
                <Select
                  label={t("PuzzleGen.UserPlayedAs")}
                  description={t("PuzzleGen.UserPlayedAsDesc")}
                  data={[
                    { value: "either", label: t("PuzzleGen.EitherColour") },
                    { value: "white", label: t("PuzzleGen.AsWhite") },
                    { value: "black", label: t("PuzzleGen.AsBlack") },
                  ]}
                  value={filters.userPlayedAs}
                  onChange={(v) => change({ userPlayedAs: (v ?? "either") as PlayedAs })}
                  allowDeselect={false}
                />
              )}
            </SimpleGrid>
            <Divider label={t("PuzzleGen.AdditionalFilters")} labelPosition="left" />
            <SimpleGrid cols={2} key={`${database.file}-${generation}`}>
              <PlayerSearchBox
                file={database.file}
                label={t("PuzzleGen.Player1")}
                placeholder={t("PuzzleGen.SearchPlayer")}
                value={filters.player1 ?? undefined}
                setValue={(id) => change({ player1: id ?? null })}
              />
              <PlayerSearchBox
                file={database.file}
                label={t("PuzzleGen.Player2")}
                placeholder={t("PuzzleGen.SearchPlayer")}
                value={filters.player2 ?? undefined}
                setValue={(id) => change({ player2: id ?? null })}
              />
            </SimpleGrid>
            <SimpleGrid cols={2}>
              <Select
                label={t("PuzzleGen.Result")}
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
            <Stack gap={4} key={`dates-${generation}`}>
              <Text size="sm" fw={500}>
                {t("PuzzleGen.DateRange")}
              </Text>
              <DateRangePicker
                startDate={dateOfGameDate(filters.startDate)}
                endDate={dateOfGameDate(filters.endDate)}
                setStartDate={(d) => change({ startDate: gameDateOf(d) })}
                setEndDate={(d) => change({ endDate: gameDateOf(d) })}
              />
            </Stack>
          </>
        )}
        <Group justify="space-between">
          {searching ? (
            <Group gap="xs">
              <Loader size="xs" />
              <Text size="sm" c="dimmed">
                {t("PuzzleGen.LoadingGames")}
              </Text>
            </Group>
          ) : (
            <span />
          )}
          <Button leftSection={<IconSearch size={16} />} disabled={!database} onClick={searchAndContinue}>
            {t("PuzzleGen.SearchAndContinue")}
          </Button>
        </Group>
      </Stack>
    </Paper>
  );
}
