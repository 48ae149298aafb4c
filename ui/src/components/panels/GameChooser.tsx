// The tab's game in its file, and a paged list of the file's games to move to or delete.
import { Accordion, ActionIcon, Group, Pagination, Stack, Text, UnstyledButton } from "@mantine/core";
import { IconTrash } from "@tabler/icons-react";
import { useEffect, useState } from "react";
import { commands } from "../../bindings";
import type { TabRecord } from "../../state/records";
import { readHeaders } from "../../chess/pgn";
import { gameTitle } from "../../chess/tree";
import { unwrapResult } from "../../utils/unwrap";

const PAGE = 10;

export function GameChooser({
  tab,
  titles,
  setTitles,
  load,
  remove,
}: {
  tab: TabRecord & { file: NonNullable<TabRecord["file"]> };
  titles: Map<number, string>;
  setTitles: (titles: Map<number, string>) => void;
  load: (index: number) => void;
  remove: (index: number) => void;
}) {
  const current = tab.gameNumber ?? 0;
  const count = tab.file.numGames;
  const [page, setPage] = useState(Math.floor(current / PAGE) + 1);
  const [open, setOpen] = useState<string | null>(null);
  const first = (page - 1) * PAGE;
  const last = Math.min(count, first + PAGE) - 1;

  useEffect(() => {
    if (open !== "games" || last < first) return;
    let missing = false;
    for (let i = first; i <= last; i++) if (!titles.has(i)) missing = true;
    if (!missing) return;
    void (async () => {
      try {
        const texts = unwrapResult(await commands.readGames(tab.file.path, first, last));
        const next = new Map(titles);
        for (const [k, text] of texts.entries()) {
          // The tag section alone names the game.
          const tokens = unwrapResult(await commands.lexPgn(text.split(/\n\s*\n/)[0]));
          next.set(first + k, gameTitle(readHeaders(tokens)));
        }
        setTitles(next);
      } catch {
        // Shown by unwrapResult.
      }
    })();
  }, [open, first, last, titles, setTitles, tab.file.path]);

  return (
    <Accordion value={open} onChange={setOpen} variant="contained">
      <Accordion.Item value="games">
        <Accordion.Control data-game-chooser>
          <Text fw={600} truncate>
            {current + 1}. {titles.get(current) ?? tab.name ?? "Untitled"}
          </Text>
        </Accordion.Control>
        <Accordion.Panel>
          <Stack gap={2}>
            {Array.from({ length: Math.max(0, last - first + 1) }, (_, k) => first + k).map((i) => (
              <Group key={i} justify="space-between" wrap="nowrap">
                <UnstyledButton
                  onClick={() => load(i)}
                  fw={i === current ? 700 : undefined}
                  style={{ flex: 1, minWidth: 0 }}
                >
                  <Text size="sm" truncate>
                    {i + 1}. {titles.get(i) ?? "Untitled"}
                  </Text>
                </UnstyledButton>
                <ActionIcon
                  size="sm"
                  variant="subtle"
                  color="red"
                  aria-label={`Delete game ${i + 1}`}
                  onClick={() => remove(i)}
                >
                  <IconTrash size="0.9rem" />
                </ActionIcon>
              </Group>
            ))}
            {count > PAGE && <Pagination size="sm" total={Math.ceil(count / PAGE)} value={page} onChange={setPage} />}
          </Stack>
        </Accordion.Panel>
      </Accordion.Item>
    </Accordion>
  );
}
