// The tournaments of the database: a name search, the page, the chosen tournament.
import { Group, Stack, Text, TextInput } from "@mantine/core";
import { IconSearch } from "@tabler/icons-react";
import type { Event, TournamentSort } from "../../bindings";
import { useCachedAnswer } from "../../state/databaseCache";
import { queryTournaments, useDatabaseView } from "../../state/databaseView";
import { type Column, DataTable } from "./DataTable";
import { TournamentCard } from "./TournamentCard";

const COLUMNS: Column<Event>[] = [
  { key: "id", sortable: true, width: "6rem", render: (t) => t.id },
  { key: "name", sortable: true, render: (t) => t.name ?? "" },
];

export function TournamentsTab({ file }: { file: string }) {
  const query = useDatabaseView((s) => s.tournaments.query);
  const selected = useDatabaseView((s) => s.tournaments.selectedTournamet);
  const setQuery = useDatabaseView((s) => s.setTournamentsQuery);
  const select = useDatabaseView((s) => s.setTournamentsSelectedTournamet);
  const answer = useCachedAnswer(file, JSON.stringify(["tournaments", query]), () => queryTournaments(file, query));
  const rows = answer.data?.data ?? [];
  const index = rows.findIndex((t) => t.id === selected);
  const tournament = index >= 0 ? rows[index] : undefined;
  const options = query.options;
  return (
    <Group align="stretch" wrap="nowrap" gap="md" h="100%">
      <Stack flex={1} miw={0} gap="xs">
        <TextInput
          placeholder="Search tournament..."
          aria-label="Search tournament"
          leftSection={<IconSearch size={16} />}
          value={query.name ?? ""}
          onChange={(e) => setQuery({ ...query, name: e.currentTarget.value })}
        />
        <DataTable
          name="tournaments"
          columns={COLUMNS}
          rows={rows}
          rowKey={(t) => t.id}
          empty="No tournaments found"
          loading={answer.loading}
          selected={index >= 0 ? index : undefined}
          onSelect={(i) => select(rows[i]?.id)}
          sort={{ key: options.sort, direction: options.direction }}
          onSort={(s) =>
            setQuery({ ...query, options: { ...options, sort: s.key as TournamentSort, direction: s.direction } })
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
      <Stack w={560} miw={320}>
        {tournament ? (
          <TournamentCard key={tournament.id} file={file} tournament={tournament} />
        ) : (
          <Text c="dimmed" data-preview="none">
            No tournament selected
          </Text>
        )}
      </Stack>
    </Group>
  );
}
