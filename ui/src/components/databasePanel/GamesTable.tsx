// The games that reach the position; each opens in a new analysis tab.
import { ActionIcon, Stack, Table, Text } from "@mantine/core";
import { IconExternalLink } from "@tabler/icons-react";
import type { NormalizedGame } from "../../bindings";

function PlayerCell({ name, elo }: { name: string; elo?: number | null }) {
  return (
    <Table.Td>
      <Stack gap={0}>
        <Text size="sm">{name}</Text>
        {elo ? (
          <Text size="xs" c="dimmed">
            {elo}
          </Text>
        ) : null}
      </Stack>
    </Table.Td>
  );
}

export function GamesTable({ games, open }: { games: NormalizedGame[]; open: (game: NormalizedGame) => void }) {
  if (games.length === 0)
    return (
      <Text c="dimmed" p="md" ta="center">
        No games found
      </Text>
    );
  return (
    <Table highlightOnHover data-games>
      <Table.Thead>
        <Table.Tr>
          <Table.Th />
          <Table.Th>White</Table.Th>
          <Table.Th>Black</Table.Th>
          <Table.Th>Date</Table.Th>
          <Table.Th>Result</Table.Th>
          <Table.Th>Plies</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {games.map((game) => (
          <Table.Tr key={game.id} data-game={game.id}>
            <Table.Td>
              <ActionIcon variant="subtle" aria-label="Open game" onClick={() => open(game)}>
                <IconExternalLink size={16} />
              </ActionIcon>
            </Table.Td>
            <PlayerCell name={game.white} elo={game.white_elo} />
            <PlayerCell name={game.black} elo={game.black_elo} />
            <Table.Td>{game.date ?? ""}</Table.Td>
            <Table.Td>{game.result}</Table.Td>
            <Table.Td>{game.ply_count ?? ""}</Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}
