// The tab's game in its file, opening onto the file's games to move to or delete.
import { Accordion, Box, Text } from "@mantine/core";
import { useState } from "react";
import type { TabRecord } from "../../state/records";
import { GameList } from "../files/GameList";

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
  /** Deletes game `index` of the file; true once deleted. */
  remove: (index: number) => Promise<boolean>;
}) {
  const current = tab.gameNumber ?? 0;
  const [open, setOpen] = useState<string | null>(null);
  return (
    <Accordion value={open} onChange={setOpen} variant="contained">
      <Accordion.Item value="games">
        <Accordion.Control data-game-chooser>
          <Text fw={600} truncate>
            {current + 1}. {titles.get(current) ?? tab.name ?? "Untitled"}
          </Text>
        </Accordion.Control>
        <Accordion.Panel>
          {open === "games" && (
            <Box h={Math.min(300, 30 * Math.max(1, tab.file.numGames) + 8)}>
              <GameList
                games={titles}
                setGames={setTitles}
                setSelected={load}
                total={tab.file.numGames}
                path={tab.file.path}
                selected={current}
                deleteGame={remove}
              />
            </Box>
          )}
        </Accordion.Panel>
      </Accordion.Item>
    </Accordion>
  );
}
