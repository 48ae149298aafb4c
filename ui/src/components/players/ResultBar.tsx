// Wins, draws and losses as one bar of three parts, each as wide as its share.
import { Progress, Tooltip } from "@mantine/core";
import { resultParts } from "../../state/playerStats";

const COLOURS = { wins: "green", draws: "gray", losses: "red" } as const;

export function ResultBar({
  wins,
  draws,
  losses,
  height = 20,
}: {
  wins: number;
  draws: number;
  losses: number;
  height?: number;
}) {
  return (
    <Progress.Root size={height} data-result-bar>
      {resultParts(wins, draws, losses).map((part) => (
        <Tooltip key={part.kind} label={`${part.count} ${part.kind}`} withinPortal>
          <Progress.Section value={part.share} color={COLOURS[part.kind]} data-part={part.kind}>
            {part.label && <Progress.Label>{part.label}</Progress.Label>}
          </Progress.Section>
        </Tooltip>
      ))}
    </Progress.Root>
  );
}
