// The games of the database: player, rating, result and date filters, the page, the preview.
import {
  ActionIcon,
  CloseButton,
  Collapse,
  Group,
  RangeSlider,
  Select,
  SimpleGrid,
  Stack,
  Text,
  TextInput,
} from "@mantine/core";
import { IconFilter } from "@tabler/icons-react";
import { memo, useMemo, useState } from "react";
import type { GameSort, NormalizedGame } from "../../bindings";
import { useCachedAnswer } from "../../state/databaseCache";
import { FULL_RANGE, type GamesQuery, queryGames, useDatabaseView } from "../../state/databaseView";
import { type Column, DataTable, NameWithRating, resultText } from "./DataTable";
import { GameCard, useOpenGame } from "./GameCard";
import { PlayerSearchBox } from "./PlayerSearchBox";
import { SidesSelector } from "./SidesSelector";

const RESULTS = [
  { value: "1-0", label: "White wins" },
  { value: "0-1", label: "Black wins" },
  { value: "1/2-1/2", label: "Draw" },
];
const MARKS = [1000, 2000, 3000].map((value) => ({ value, label: String(value) }));

/** A date field's text ("YYYY-MM-DD") as the query's date ("YYYY.MM.DD"); null when empty,
 * undefined while it does not read. */
export function queryDate(text: string): string | null | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(trimmed);
  return m ? `${m[1]}.${m[2]}.${m[3]}` : undefined;
}

function DateField({
  label,
  placeholder,
  value,
  onChange,
}: {
  label: string;
  placeholder: string;
  value: string | null;
  onChange: (date: string | null) => void;
}) {
  const shownValue = value ? value.replaceAll(".", "-") : "";
  const [text, setText] = useState(shownValue);
  const readable = queryDate(text) !== undefined;
  return (
    <TextInput
      label={label}
      placeholder={placeholder}
      value={readable && queryDate(text) !== value ? shownValue : text}
      error={readable ? undefined : "YYYY-MM-DD"}
      onChange={(e) => {
        const next = e.currentTarget.value;
        setText(next);
        const date = queryDate(next);
        if (date !== undefined) onChange(date);
      }}
      rightSection={
        value || text ? (
          <CloseButton
            size="sm"
            aria-label={`Clear ${label}`}
            onClick={() => {
              setText("");
              onChange(null);
            }}
          />
        ) : null
      }
    />
  );
}

/** The filters drawn again only when one of them changes, not on every page. */
const Filters = memo(function Filters({ file, query }: { file: string; query: GamesQuery }) {
  const expanded = useDatabaseView((s) => s.games.isFilterExpanded);
  const toggle = useDatabaseView((s) => s.toggleGamesOpenedSettings);
  const sides = query.sides ?? "WhiteBlack";
  const set = (change: Partial<GamesQuery>) => {
    const view = useDatabaseView.getState();
    view.setGamesSelectedGame(undefined);
    view.setGamesQuery({ ...view.games.query, ...change });
  };
  return (
    <Stack gap="xs">
      <Group gap="xs" wrap="nowrap">
        <PlayerSearchBox
          label="Player"
          file={file}
          value={query.player1 ?? undefined}
          setValue={(id) => set({ player1: id ?? null })}
          rightSection={<SidesSelector label="Player" sides={sides} setSides={(s) => set({ sides: s })} />}
        />
        <PlayerSearchBox
          label="Opponent"
          file={file}
          value={query.player2 ?? undefined}
          setValue={(id) => set({ player2: id ?? null })}
          rightSection={<SidesSelector label="Opponent" sides={sides} setSides={(s) => set({ sides: s })} />}
        />
        <ActionIcon
          variant={expanded ? "filled" : "default"}
          size="lg"
          aria-label="More filters"
          aria-expanded={expanded}
          onClick={toggle}
        >
          <IconFilter size={18} />
        </ActionIcon>
      </Group>
      <Collapse in={expanded}>
        <Stack gap="sm" pb="md">
          <SimpleGrid cols={2}>
            {(["range1", "range2"] as const).map((key) => (
              <Stack key={key} gap={2}>
                <Text size="sm">ELO</Text>
                <RangeSlider
                  aria-label={key === "range1" ? "Player rating" : "Opponent rating"}
                  min={FULL_RANGE[0]}
                  max={FULL_RANGE[1]}
                  step={10}
                  marks={MARKS}
                  defaultValue={query[key] ?? FULL_RANGE}
                  onChangeEnd={(value) => set({ [key]: value })}
                />
              </Stack>
            ))}
          </SimpleGrid>
          <SimpleGrid cols={3} pt="md">
            <Select
              label="Result"
              placeholder="Select result"
              clearable
              data={RESULTS}
              value={query.outcome}
              onChange={(outcome) => set({ outcome })}
            />
            <DateField
              label="From"
              placeholder="Start date"
              value={query.start_date}
              onChange={(start_date) => set({ start_date })}
            />
            <DateField
              label="To"
              placeholder="End date"
              value={query.end_date}
              onChange={(end_date) => set({ end_date })}
            />
          </SimpleGrid>
        </Stack>
      </Collapse>
    </Stack>
  );
});

export const GAME_COLUMNS: Column<NormalizedGame>[] = [
  { key: "white", render: (g) => <NameWithRating name={g.white} rating={g.white_elo} /> },
  { key: "black", render: (g) => <NameWithRating name={g.black} rating={g.black_elo} /> },
  { key: "date", sortable: true, width: "7rem", render: (g) => g.date ?? "" },
  { key: "result", width: "4.5rem", render: (g) => resultText(g.result) },
  { key: "ply_count", title: "Plies", sortable: true, width: "4.5rem", render: (g) => g.ply_count ?? "" },
  { key: "event", render: (g) => g.event ?? "" },
  { key: "site", render: (g) => g.site ?? "" },
];

export function GamesTab({ file }: { file: string }) {
  const query = useDatabaseView((s) => s.games.query);
  const selected = useDatabaseView((s) => s.games.selectedGame);
  const setQuery = useDatabaseView((s) => s.setGamesQuery);
  const select = useDatabaseView((s) => s.setGamesSelectedGame);
  const openGame = useOpenGame();
  // The filters see the query anew only when a filter changed: its paging is not theirs.
  const filterKey = JSON.stringify({ ...query, options: null });
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const filter = useMemo(() => query, [filterKey]);
  const answer = useCachedAnswer(file, JSON.stringify(["games", query]), () => queryGames(file, query));
  const rows = answer.data?.data ?? [];
  const game = selected !== undefined ? rows[selected] : undefined;
  const options = query.options;
  const changeOptions = (change: Partial<GamesQuery["options"]>) => {
    select(undefined);
    setQuery({ ...query, options: { ...options, ...change } });
  };
  return (
    <Group align="stretch" wrap="nowrap" gap="md" h="100%">
      <Stack flex={1} miw={0} gap="xs">
        <Filters file={file} query={filter} />
        <DataTable
          name="games"
          columns={GAME_COLUMNS}
          rows={rows}
          rowKey={(g) => g.id}
          empty="No games found"
          loading={answer.loading}
          selected={selected}
          onSelect={select}
          onOpen={openGame}
          sort={{ key: options.sort ?? "date", direction: options.direction ?? "desc" }}
          onSort={(s) => changeOptions({ sort: s.key as GameSort, direction: s.direction })}
          paging={{
            page: options.page ?? 1,
            pageSize: options.pageSize ?? 25,
            total: answer.data?.count ?? null,
            onPage: (page) => changeOptions({ page }),
            onPageSize: (pageSize) => changeOptions({ pageSize }),
          }}
        />
      </Stack>
      <Stack w={400} miw={320} style={{ overflowY: "auto" }}>
        {game ? (
          <GameCard key={game.id} game={game} file={file} reload={() => select(undefined)} />
        ) : (
          <Text c="dimmed" data-preview="none">
            No game selected
          </Text>
        )}
      </Stack>
    </Group>
  );
}
