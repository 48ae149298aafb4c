// What was played from the position: per move its share and count and the results as one
// bar; a click plays the move. The total stays the last row.
import { Group, Progress, Table, Text } from "@mantine/core";
import { useAtomValue } from "jotai";
import type { PositionStats } from "../../bindings";
import { figurineSan } from "../../chess/tree";
import { moveNotationTypeAtom } from "../../state/settings";

const games = (s: Pick<PositionStats, "white" | "draw" | "black">) => s.white + s.draw + s.black;
const count = (n: number) => n.toLocaleString("en-US");

function ResultBar({ white, draw, black }: Pick<PositionStats, "white" | "draw" | "black">) {
  const total = games({ white, draw, black }) || 1;
  const parts: [string, number, string][] = [
    ["white", white, "gray.0"],
    ["draw", draw, "gray.5"],
    ["black", black, "dark.7"],
  ];
  return (
    <Progress.Root size="lg" style={{ minWidth: 140 }}>
      {parts.map(([name, n, color]) => {
        const share = (n / total) * 100;
        return (
          <Progress.Section key={name} value={share} color={color} data-result={name}>
            {share > 10 && (
              <Progress.Label c={name === "black" ? "gray.0" : "dark.7"}>{share.toFixed(1)}%</Progress.Label>
            )}
          </Progress.Section>
        );
      })}
    </Progress.Root>
  );
}

export function StatsTable({ stats, playMove }: { stats: PositionStats[]; playMove: (san: string) => void }) {
  const notation = useAtomValue(moveNotationTypeAtom);
  if (stats.length === 0)
    return (
      <Text c="dimmed" p="md" ta="center">
        No games found
      </Text>
    );
  const total = stats.reduce(
    (sum, s) => ({ white: sum.white + s.white, draw: sum.draw + s.draw, black: sum.black + s.black }),
    { white: 0, draw: 0, black: 0 },
  );
  const all = games(total) || 1;
  return (
    <Table highlightOnHover striped data-stats>
      <Table.Thead>
        <Table.Tr>
          <Table.Th>Move</Table.Th>
          <Table.Th>Games</Table.Th>
          <Table.Th>Results</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {stats.map((s) => (
          <Table.Tr
            key={s.move}
            data-move={s.move}
            style={{ cursor: s.move === "*" ? undefined : "pointer" }}
            onClick={() => s.move !== "*" && playMove(s.move)}
          >
            <Table.Td>
              {s.move === "*" ? <i>Game end</i> : notation === "symbols" ? figurineSan(s.move) : s.move}
            </Table.Td>
            <Table.Td>
              <Group gap="xs" wrap="nowrap">
                <Text size="sm" w={40}>
                  {((games(s) / all) * 100).toFixed(0)}%
                </Text>
                <Text size="sm">{count(games(s))}</Text>
              </Group>
            </Table.Td>
            <Table.Td>
              <ResultBar {...s} />
            </Table.Td>
          </Table.Tr>
        ))}
        <Table.Tr fw="bold" data-move="total">
          <Table.Td>Total</Table.Td>
          <Table.Td>
            <Group gap="xs" wrap="nowrap">
              <Text size="sm" w={40} fw="bold">
                100%
              </Text>
              <Text size="sm" fw="bold">
                {count(games(total))}
              </Text>
            </Group>
          </Table.Td>
          <Table.Td>
            <ResultBar {...total} />
          </Table.Td>
        </Table.Tr>
      </Table.Tbody>
    </Table>
  );
}
