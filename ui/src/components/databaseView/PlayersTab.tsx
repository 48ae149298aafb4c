// The players of the database: a name search, a rating filter, the page, the chosen player.
import { ActionIcon, Collapse, Group, Loader, NumberInput, Stack, Text, TextInput } from "@mantine/core";
import { IconFilter, IconSearch } from "@tabler/icons-react";
import { useState } from "react";
import { commands, type Player, type PlayerSort } from "../../bindings";
import { useCachedAnswer } from "../../state/databaseCache";
import { FULL_RANGE, queryPlayers, useDatabaseView } from "../../state/databaseView";
import { unwrapResult } from "../../utils/unwrap";
import { PlayerStatsView, STATS_TABS } from "../players/PlayerStatsView";
import { type Column, DataTable } from "./DataTable";

const COLUMNS: Column<Player>[] = [
  { key: "id", sortable: true, width: "6rem", render: (p) => p.id },
  { key: "name", sortable: true, render: (p) => p.name ?? "" },
  { key: "elo", sortable: true, width: "6rem", render: (p) => p.elo ?? "" },
];

function PlayerPanel({ file, player }: { file: string; player: Player }) {
  const tab = useDatabaseView((s) => s.players.activeTab);
  const setTab = useDatabaseView((s) => s.setPlayersActiveTab);
  const answer = useCachedAnswer(file, JSON.stringify(["player-game-info", player.id]), async () =>
    unwrapResult(await commands.getPlayersGameInfo(file, player.id)),
  );
  if (answer.loading)
    return (
      <Group gap="xs" data-player-panel={player.id}>
        <Loader size="sm" />
        <Text>Processing player data...</Text>
      </Group>
    );
  return (
    <Stack gap="xs" data-player-panel={player.id}>
      {answer.data && (
        <PlayerStatsView
          player={player.name ?? ""}
          info={answer.data}
          databaseMode
          tab={STATS_TABS.find((t) => t === tab) ?? "overview"}
          setTab={setTab}
        />
      )}
    </Stack>
  );
}

export function PlayersTab({ file }: { file: string }) {
  const query = useDatabaseView((s) => s.players.query);
  const selected = useDatabaseView((s) => s.players.selectedPlayer);
  const setQuery = useDatabaseView((s) => s.setPlayersQuery);
  const select = useDatabaseView((s) => s.setPlayersSelectedPlayer);
  const [filtering, setFiltering] = useState(query.range !== null);
  const answer = useCachedAnswer(file, JSON.stringify(["players", query]), () => queryPlayers(file, query));
  const rows = answer.data?.data ?? [];
  const index = rows.findIndex((p) => p.id === selected);
  const player = index >= 0 ? rows[index] : undefined;
  const options = query.options;
  const [low, high] = query.range ?? FULL_RANGE;
  const rating = (v: string | number) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
  return (
    <Group align="stretch" wrap="nowrap" gap="md" h="100%">
      <Stack flex={1} miw={0} gap="xs">
        <Group gap="xs" wrap="nowrap">
          <TextInput
            flex={1}
            placeholder="Search player..."
            aria-label="Search player"
            leftSection={<IconSearch size={16} />}
            value={query.name ?? ""}
            onChange={(e) => setQuery({ ...query, name: e.currentTarget.value })}
          />
          <ActionIcon
            variant={filtering ? "filled" : "default"}
            size="lg"
            aria-label="Rating filter"
            aria-expanded={filtering}
            onClick={() => setFiltering((f) => !f)}
          >
            <IconFilter size={18} />
          </ActionIcon>
        </Group>
        <Collapse in={filtering}>
          <Group grow>
            <NumberInput
              label="Min ELO"
              min={FULL_RANGE[0]}
              max={FULL_RANGE[1]}
              step={100}
              value={query.range?.[0] ?? ""}
              onChange={(v) => setQuery({ ...query, range: [rating(v) ?? 0, high] })}
            />
            <NumberInput
              label="Max ELO"
              min={FULL_RANGE[0]}
              max={FULL_RANGE[1]}
              step={100}
              value={query.range?.[1] ?? ""}
              onChange={(v) => setQuery({ ...query, range: [low, rating(v) ?? 3000] })}
            />
          </Group>
        </Collapse>
        <DataTable
          name="players"
          columns={COLUMNS}
          rows={rows}
          rowKey={(p) => p.id}
          empty="No players found"
          loading={answer.loading}
          selected={index >= 0 ? index : undefined}
          onSelect={(i) => select(rows[i]?.id)}
          sort={{ key: options.sort, direction: options.direction }}
          onSort={(s) =>
            setQuery({ ...query, options: { ...options, sort: s.key as PlayerSort, direction: s.direction } })
          }
          paging={{
            page: options.page ?? 1,
            pageSize: options.pageSize ?? 25,
            total: answer.data?.count ?? null,
            onPage: (page) => setQuery({ ...query, options: { ...options, page } }),
            onPageSize: (pageSize) => setQuery({ ...query, options: { ...options, pageSize } }),
          }}
        />
      </Stack>
      <Stack w={480} miw={320}>
        {player ? (
          <PlayerPanel key={player.id} file={file} player={player} />
        ) : (
          <Text c="dimmed" data-preview="none">
            No player selected
          </Text>
        )}
      </Stack>
    </Group>
  );
}
