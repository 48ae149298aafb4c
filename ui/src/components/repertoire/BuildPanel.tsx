// Building a repertoire: the tree's size, and the opponent's frequent replies that it does
// not answer yet, searched in the reference database.
import { ActionIcon, Group, Progress, Stack, Table, Text, Tooltip, UnstyledButton, Button } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { IconChevronDown, IconChevronUp, IconRefresh, IconSelector } from "@tabler/icons-react";
import { getDefaultStore, useAtom, useAtomValue } from "jotai";
import { useMemo } from "react";
import { useStore } from "zustand";
import type { TreeStore } from "../../state/gameStore";
import type { MissingMove, SortStatus } from "../../state/records";
import {
  minimumGamesAtom,
  missingMovesAtom,
  percentageCoverageAtom,
  referenceDbAtom,
  repertoireBuildSortAtom,
} from "../../state/settings";
import { tabFamily } from "../../state/tabs";
import { logError } from "../../utils/log";
import { findMissingMoves, treeStats } from "./repertoire";
import { SEARCH_STOPPED } from "../../state/databasePanel";

/** The progress of a tab's running search, in percent; null while none runs. */
export const missingSearchFamily = tabFamily<number | null>(null);

export const NO_REFERENCE = "No reference database selected";

/** The settings a search runs with, as the panel has read them. */
export type SearchSettings = { database: string | null; minimumGames: number; coverage: number };

function useSearchSettings(): SearchSettings {
  return {
    database: useAtomValue(referenceDbAtom),
    minimumGames: useAtomValue(minimumGamesAtom),
    coverage: useAtomValue(percentageCoverageAtom),
  };
}

/**
 * Searches the tab's repertoire for missing moves and keeps the result under the tab id.
 * However the search ends, its progress display ends with it; a failure other than a search
 * stopped by a newer one is shown.
 */
export async function searchMissingMoves(
  tabId: string,
  tree: TreeStore,
  { database, minimumGames, coverage }: SearchSettings,
  store = getDefaultStore(),
) {
  const running = missingSearchFamily(tabId);
  if (store.get(running) !== null) return;
  if (!database) {
    logError(NO_REFERENCE);
    notifications.show({ title: "Missing Moves", message: NO_REFERENCE, color: "yellow" });
    return;
  }
  const { root, headers } = tree.getState();
  store.set(running, 0);
  try {
    const missing = await findMissingMoves(
      headers.orientation ?? "white",
      headers.start ?? [],
      root,
      database,
      (percent) => store.set(running, percent),
      minimumGames,
      coverage,
    );
    store.set(missingMovesAtom, (all) => ({ ...all, [tabId]: missing }));
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    if (text !== SEARCH_STOPPED) {
      logError(text);
      notifications.show({ title: "Error", message: text, color: "red" });
    }
  } finally {
    store.set(running, null);
  }
}

/** "3." for a White move, "3... " for a Black one, at a position of `length` moves. */
export function missingMoveNumber(length: number): string {
  const number = Math.ceil((length + 1) / 2);
  return (length + 1) % 2 === 1 ? `${number}.` : `${number}... `;
}

export function sortedMissing(moves: readonly MissingMove[], sort: SortStatus): MissingMove[] {
  const key = (m: MissingMove) =>
    sort.columnAccessor === "games" ? m.games : sort.columnAccessor === "percentage" ? m.percentage : m.position.length;
  const sign = sort.direction === "asc" ? 1 : -1;
  return [...moves].sort((a, b) => sign * (key(a) - key(b)));
}

function MissingTable({
  tabId,
  moves,
  store,
  settings,
}: {
  tabId: string;
  moves: MissingMove[];
  store: TreeStore;
  settings: SearchSettings;
}) {
  const [sort, setSort] = useAtom(repertoireBuildSortAtom);
  const rows = useMemo(() => sortedMissing(moves, sort), [moves, sort]);
  const header = (key: "move" | "games" | "percentage", label: string) => {
    const active = sort.columnAccessor === key;
    const Icon = !active ? IconSelector : sort.direction === "asc" ? IconChevronUp : IconChevronDown;
    return (
      <UnstyledButton
        onClick={() => setSort({ columnAccessor: key, direction: active && sort.direction === "asc" ? "desc" : "asc" })}
        data-sort={key}
      >
        <Group gap={4} wrap="nowrap">
          <Text fw={700} size="sm">
            {label}
          </Text>
          <Icon size="0.9rem" />
        </Group>
      </UnstyledButton>
    );
  };
  return (
    <Stack gap="xs" data-missing-moves>
      <Group justify="space-between">
        <Text fw={700}>Missing Moves</Text>
        <Tooltip label="Refresh moves">
          <ActionIcon
            variant="subtle"
            aria-label="Refresh moves"
            onClick={() => void searchMissingMoves(tabId, store, settings)}
          >
            <IconRefresh size="1rem" />
          </ActionIcon>
        </Tooltip>
      </Group>
      {rows.length === 0 ? (
        <Text c="dimmed">No missing moves found</Text>
      ) : (
        <Table highlightOnHover>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>{header("move", "Move")}</Table.Th>
              <Table.Th>{header("games", "Games")}</Table.Th>
              <Table.Th>{header("percentage", "Percentage")}</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.map((m) => (
              <Table.Tr
                key={`${m.position.join(",")} ${m.move}`}
                style={{ cursor: "pointer" }}
                onClick={() => store.getState().goToMove(m.position)}
                data-missing={m.move}
              >
                <Table.Td>
                  {missingMoveNumber(m.position.length)}
                  <b>{m.move}</b>
                </Table.Td>
                <Table.Td>{m.games.toLocaleString()}</Table.Td>
                <Table.Td>{(m.percentage * 100).toFixed(1)}%</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Stack>
  );
}

export function BuildPanel({ tabId, store }: { tabId: string; store: TreeStore }) {
  const root = useStore(store, (s) => s.root);
  const start = useStore(store, (s) => s.headers.start);
  const stats = useMemo(() => treeStats(root), [root]);
  const progress = useAtomValue(missingSearchFamily(tabId));
  const missing = useAtomValue(missingMovesAtom)[tabId];
  const settings = useSearchSettings();
  return (
    <Stack gap="sm" data-build>
      <Group gap="lg">
        <Text size="sm">
          Variations: <b data-stat="leafs">{stats.leafs}</b>
        </Text>
        <Text size="sm">
          Max Depth: <b data-stat="depth">{stats.depth}</b>
        </Text>
        <Text size="sm">
          Total moves: <b data-stat="total">{stats.total}</b>
        </Text>
      </Group>
      {(start ?? []).length === 0 && (
        <Text size="sm" c="dimmed">
          Mark a move as <b>Start</b> in order to exclude unwanted moves from the results
        </Text>
      )}
      {progress !== null ? (
        <Stack gap={4} data-missing-progress>
          <Text size="sm">Analysing Repertoire</Text>
          <Progress value={progress} animated />
        </Stack>
      ) : missing ? (
        <MissingTable tabId={tabId} moves={missing} store={store} settings={settings} />
      ) : (
        <Button variant="default" onClick={() => void searchMissingMoves(tabId, store, settings)}>
          Look for missing moves
        </Button>
      )}
    </Stack>
  );
}
