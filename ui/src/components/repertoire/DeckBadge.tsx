// The number of cards of a repertoire file's first game waiting to be trained.
import { Badge, Tooltip } from "@mantine/core";
import { useAtomValue } from "jotai";
import { deckSetting } from "../../state/settings";
import { deckStats } from "./repertoire";

/** The due and unseen cards of a file's first game, and all its cards. */
export function useDueCount(path: string): { waiting: number; total: number } {
  const deck = useAtomValue(deckSetting(path, 0));
  const stats = deckStats(deck.positions);
  return { waiting: stats.due + stats.unseen, total: stats.total };
}

/** Shown only while some card waits. */
export function DeckBadge({ path }: { path: string }) {
  const { waiting } = useDueCount(path);
  if (waiting === 0) return null;
  return (
    <Tooltip label="Positions to train">
      <Badge size="sm" color="yellow" data-deck-badge={waiting}>
        {waiting}
      </Badge>
    </Tooltip>
  );
}
