// The tablebase's verdict on a position with few pieces, and, opened, that of each legal move
// in three columns; a click plays the move. Shown by the engine panel.
import { Accordion, Badge, Group, SimpleGrid, Text, UnstyledButton } from "@mantine/core";
import { useEffect, useState } from "react";
import { positionOf } from "../../chess/tree";
import {
  fetchTablebase,
  FIFTY_MOVE_RULE,
  moveVerdictText,
  orderedMoves,
  type TablebaseAnswer,
  verdictOf,
} from "../../online/tablebase";

/** Whether the tablebase can answer: at most 7 pieces, or 8 with a capture to make. */
export function tablebaseApplies(fen: string): boolean {
  const pos = positionOf(fen);
  if (!pos) return false;
  const pieces = pos.board.occupied.size();
  if (pieces <= 7) return true;
  if (pieces > 8) return false;
  const opponent = pos.board[pos.turn === "white" ? "black" : "white"];
  for (const dests of pos.allDests().values()) if (dests.intersects(opponent)) return true;
  return false;
}

type Shown = { fen: string; answer?: TablebaseAnswer; error?: string };

export function TablebaseBox({ fen, playMove }: { fen: string; playMove: (san: string) => void }) {
  const [shown, setShown] = useState<Shown | null>(null);
  useEffect(() => {
    let current = true;
    fetchTablebase(fen).then(
      (answer) => current && setShown({ fen, answer }),
      (e: unknown) => current && setShown({ fen, error: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      current = false;
    };
  }, [fen]);

  const mine = shown?.fen === fen ? shown : null;
  const turn = fen.trim().split(/\s+/)[1] === "b" ? "black" : "white";
  const other = turn === "white" ? "black" : "white";
  const verdict = mine?.answer ? verdictOf(mine.answer.category, turn) : null;
  return (
    <Accordion variant="contained" chevronPosition="left" data-tablebase>
      <Accordion.Item value="tablebase">
        <Accordion.Control>
          <Group gap="xs">
            <Text fw={600} size="sm">
              Tablebase
            </Text>
            {!mine && <Text size="sm">Loading...</Text>}
            {mine?.error && (
              <Text size="sm" c="red">
                Error: {mine.error}
              </Text>
            )}
            {verdict && mine?.answer && (
              <Badge color={verdict.color} variant={verdict.color === "white" ? "outline" : "filled"} data-verdict>
                {verdict.text}
                {FIFTY_MOVE_RULE.includes(mine.answer.category) ? " *due to the 50-move rule" : ""}
              </Badge>
            )}
          </Group>
        </Accordion.Control>
        <Accordion.Panel>
          {mine?.answer && (
            <SimpleGrid cols={3} spacing="xs">
              {orderedMoves(mine.answer.moves).map((move) => {
                const moveVerdict = verdictOf(move.category, other);
                return (
                  <UnstyledButton key={move.uci} onClick={() => playMove(move.san)} data-tablebase-move={move.san}>
                    <Group gap={4} wrap="nowrap">
                      <Text size="sm">{move.san}</Text>
                      <Badge
                        size="sm"
                        color={moveVerdict.color}
                        variant={moveVerdict.color === "white" ? "outline" : "filled"}
                        data-move-verdict
                      >
                        {moveVerdictText(move)}
                      </Badge>
                    </Group>
                  </UnstyledButton>
                );
              })}
            </SimpleGrid>
          )}
        </Accordion.Panel>
      </Accordion.Item>
    </Accordion>
  );
}
