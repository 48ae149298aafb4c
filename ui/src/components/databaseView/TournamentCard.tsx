// One tournament: its games, paged and sorted by the core, and its points table.
import { ActionIcon, Group, Loader, Paper, Stack, Tabs, Text, Title } from "@mantine/core";
import { IconZoomCheck } from "@tabler/icons-react";
import { useState } from "react";
import type { Event, GameSort, NormalizedGame, SortDirection } from "../../bindings";
import { useCachedAnswer } from "../../state/databaseCache";
import {
  LEADERBOARD_CAP,
  type Leaderboard,
  type Standing,
  type TournamentTab,
  tournamentGames,
  tournamentLeaderboard,
  useDatabaseView,
} from "../../state/databaseView";
import { type Column, DataTable, NameWithRating, resultText, type Sort } from "./DataTable";
import { useOpenGame } from "./GameCard";

const count = (n: number) => n.toLocaleString("en-US");

function TournamentGames({ file, tournament }: { file: string; tournament: number }) {
  const openGame = useOpenGame();
  const [options, setOptions] = useState<{ page: number; pageSize: number; sort: GameSort; direction: SortDirection }>({
    page: 1,
    pageSize: 25,
    sort: "date",
    direction: "asc",
  });
  const key = JSON.stringify(["tournament-games", tournament, options]);
  const answer = useCachedAnswer(file, key, () => tournamentGames(file, tournament, options));
  const columns: Column<NormalizedGame>[] = [
    {
      key: "open",
      title: "",
      width: "2.5rem",
      render: (game) => (
        <ActionIcon variant="subtle" aria-label="Analyze game" onClick={() => void openGame(game)}>
          <IconZoomCheck size={16} />
        </ActionIcon>
      ),
    },
    { key: "white", render: (g) => <NameWithRating name={g.white} rating={g.white_elo} /> },
    { key: "black", render: (g) => <NameWithRating name={g.black} rating={g.black_elo} /> },
    { key: "date", sortable: true, width: "7rem", render: (g) => g.date ?? "" },
    { key: "result", width: "4.5rem", render: (g) => resultText(g.result) },
    { key: "ply_count", title: "Plies", sortable: true, width: "4.5rem", render: (g) => g.ply_count ?? "" },
  ];
  return (
    <DataTable
      name="tournament-games"
      columns={columns}
      rows={answer.data?.data ?? []}
      rowKey={(g) => g.id}
      empty="No games found"
      loading={answer.loading}
      sort={{ key: options.sort, direction: options.direction }}
      onSort={(s: Sort) => setOptions((o) => ({ ...o, sort: s.key as GameSort, direction: s.direction, page: 1 }))}
      onOpen={(g) => void openGame(g)}
      paging={{
        page: options.page,
        pageSize: options.pageSize,
        total: answer.data?.count ?? null,
        onPage: (page) => setOptions((o) => ({ ...o, page })),
        onPageSize: (pageSize) => setOptions((o) => ({ ...o, pageSize, page: 1 })),
      }}
    />
  );
}

function LeaderboardTable({ file, tournament }: { file: string; tournament: number }) {
  const [progress, setProgress] = useState<[number, number] | null>(null);
  const answer = useCachedAnswer<Leaderboard>(file, JSON.stringify(["leaderboard", tournament]), () =>
    tournamentLeaderboard(file, tournament, (counted, total) => setProgress([counted, total])),
  );
  const columns: Column<Standing>[] = [
    { key: "#", width: "3rem", render: (_, i) => i + 1 },
    { key: "Player", render: (s) => s.name },
    { key: "Points", width: "5rem", render: (s) => s.points },
  ];
  const board = answer.data;
  return (
    <Stack gap="xs" flex={1} mih={0}>
      {answer.loading && !board && (
        <Group gap="xs">
          <Loader size="xs" />
          <Text size="sm" c="dimmed">
            {progress ? `Counting games: ${count(progress[0])} of ${count(progress[1])}` : "Counting games"}
          </Text>
        </Group>
      )}
      {board && board.counted < board.total && (
        <Text size="sm" c="dimmed" data-leaderboard-cap>
          Points of the first {count(board.counted)} of {count(board.total)} games (at most {count(LEADERBOARD_CAP)} are
          counted)
        </Text>
      )}
      <DataTable
        name="leaderboard"
        columns={columns}
        rows={board?.standings ?? []}
        rowKey={(s) => s.name}
        empty={answer.loading ? "" : "No players found"}
        loading={answer.loading}
        rowHeight={32}
      />
    </Stack>
  );
}

export function TournamentCard({ tournament, file }: { tournament: Event; file: string }) {
  const activeTab = useDatabaseView((s) => s.tournaments.activeTab);
  const setActiveTab = useDatabaseView((s) => s.setTournamentsActiveTab);
  return (
    <Paper withBorder p="sm" h="100%" data-tournament-card={tournament.id}>
      <Stack h="100%" gap="xs">
        <Title order={3}>{tournament.name}</Title>
        <Tabs
          value={activeTab}
          onChange={(v) => setActiveTab((v ?? "games") as TournamentTab)}
          keepMounted={false}
          style={{ flex: 1, display: "flex", flexDirection: "column", minHeight: 0 }}
        >
          <Tabs.List>
            <Tabs.Tab value="games">Games</Tabs.Tab>
            <Tabs.Tab value="leaderboard">Leaderboard</Tabs.Tab>
          </Tabs.List>
          <Tabs.Panel value="games" pt="xs" style={{ flex: 1, minHeight: 0, display: "flex" }}>
            <TournamentGames file={file} tournament={tournament.id} />
          </Tabs.Panel>
          <Tabs.Panel value="leaderboard" pt="xs" style={{ flex: 1, minHeight: 0, display: "flex" }}>
            <LeaderboardTable file={file} tournament={tournament.id} />
          </Tabs.Panel>
        </Tabs>
      </Stack>
    </Paper>
  );
}
