// The openings played with each colour, most played first, side by side by rank; a name opens
// the opening's line in a new board tab.
import { Anchor, Box, Grid, Stack, Text, Title } from "@mantine/core";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useNavigate } from "@tanstack/react-router";
import { useAtomValue } from "jotai";
import { useMemo, useRef } from "react";
import { commands } from "../../bindings";
import { readPgn } from "../../chess/pgn";
import { type Color, defaultTree, mainlineLength } from "../../chess/tree";
import { type OpeningRow, openingsByColour } from "../../state/playerStats";
import { fontSizeAtom } from "../../state/settings";
import { createTab } from "../../state/tabs";
import { unwrapResult } from "../../utils/unwrap";
import { type PanelProps, useGameFilter } from "./GameFilter";
import { ResultBar } from "./ResultBar";

/** Opens the line of a named opening in a new board tab, at its last move, seen from `colour`. */
export async function openOpeningTab(name: string, colour: Color): Promise<string | null> {
  let moves: string;
  try {
    moves = unwrapResult(await commands.getOpeningFromName(name));
  } catch {
    return null; // Shown by unwrapResult.
  }
  const { tree } = await readPgn(moves);
  const headers = { ...defaultTree().headers, orientation: colour };
  const position = new Array<number>(mainlineLength(tree.root)).fill(0);
  return createTab({ name, type: "analysis", pgn: moves, headers, position });
}

function Entry({ row, total, colour }: { row: OpeningRow | undefined; total: number; colour: Color }) {
  const navigate = useNavigate();
  if (!row) return null;
  return (
    <Stack gap={4} data-opening={row.name} data-colour={colour}>
      <Anchor
        fw={600}
        onClick={async () => {
          if (await openOpeningTab(row.name, colour)) void navigate({ to: "/" });
        }}
      >
        {row.name || "?"}
      </Anchor>
      <Text size="sm" data-share>
        {((row.games / total) * 100).toFixed(2)}%
      </Text>
      <ResultBar wins={row.won} draws={row.draw} losses={row.lost} />
    </Stack>
  );
}

export function OpeningsPanel(props: PanelProps) {
  const { games, selectors } = useGameFilter(props, true);
  const { white, black } = useMemo(() => openingsByColour(games), [games]);
  const whiteTotal = white.reduce((n, row) => n + row.games, 0);
  const blackTotal = black.reduce((n, row) => n + row.games, 0);
  const fontSize = useAtomValue(fontSizeAtom);
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: Math.max(white.length, black.length),
    getScrollElement: () => scroller.current,
    estimateSize: () => (120 * fontSize) / 100,
    overscan: 4,
  });
  return (
    <Stack gap="sm" data-openings>
      {selectors}
      <Grid>
        <Grid.Col span={6}>
          <Title order={4}>White</Title>
        </Grid.Col>
        <Grid.Col span={6}>
          <Title order={4}>Black</Title>
        </Grid.Col>
      </Grid>
      <Box ref={scroller} h={480} style={{ overflowY: "auto" }} data-openings-list>
        <Box h={rows.getTotalSize()} pos="relative">
          {rows.getVirtualItems().map((item) => (
            <Grid
              key={item.key}
              ref={rows.measureElement}
              data-index={item.index}
              pos="absolute"
              top={0}
              left={0}
              w="100%"
              style={{ transform: `translateY(${item.start}px)` }}
              pb="md"
            >
              <Grid.Col span={6}>
                <Entry row={white[item.index]} total={whiteTotal} colour="white" />
              </Grid.Col>
              <Grid.Col span={6}>
                <Entry row={black[item.index]} total={blackTotal} colour="black" />
              </Grid.Col>
            </Grid>
          ))}
        </Box>
      </Box>
    </Stack>
  );
}
