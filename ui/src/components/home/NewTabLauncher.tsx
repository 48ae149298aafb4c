import { Button, Card, SimpleGrid, Stack, Text, Title } from "@mantine/core";
import {
  IconBolt,
  IconBook2,
  IconChess,
  IconChessKnight,
  IconFileImport,
  IconHammer,
  IconPuzzle,
  IconPuzzle2,
  IconReportSearch,
  type Icon,
} from "@tabler/icons-react";
import { useSetAtom } from "jotai";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { TabRecord, TabType } from "../../state/records";
import { activeTabAtom, tabsAtom } from "../../state/settings";
import { QuickPuzzleDialog } from "../quickPuzzles/QuickPuzzleDialog";
import { ImportGameDialog } from "./ImportGameDialog";

/** What a card's button does: the tab becomes a kind (named by a fixed text or by the card's
 * translated title), or a dialog opens. */
type CardAction = { type: TabType; name?: string } | { dialog: "import" | "quickPuzzles" };

type LauncherCard = { id: string; icon: Icon; key: string; button: string; action: CardAction };

const card = (id: string, icon: Icon, key: string, action: CardAction, button = `Home.Card.${key}.Button`) => ({
  id,
  icon,
  key,
  button,
  action,
});

const CARDS: LauncherCard[] = [
  card("play", IconChess, "PlayChess", { type: "play", name: "New Game" }),
  card("analysis", IconChessKnight, "AnalysisBoard", { type: "analysis" }),
  card("repertoire", IconBook2, "Repertoire", { type: "repertoire" }),
  card("import", IconFileImport, "ImportGame", { dialog: "import" }),
  card("puzzles", IconPuzzle, "Puzzle", { type: "puzzles", name: "Puzzle Training" }),
  card("review", IconReportSearch, "ReviewGames", { type: "review" }),
  card("generator", IconPuzzle2, "CreatePuzzles", { type: "puzzleGenerator" }),
  card("builder", IconHammer, "PuzzleBuilder", { type: "puzzleBuilder" }),
  card("quickPuzzles", IconBolt, "QuickPuzzle", { dialog: "quickPuzzles" }, "QuickPuzzle.Title"),
];

/** A new tab's page: one card per kind of work; a card turns this same tab into its kind. */
export function NewTabLauncher({ tab }: { tab: TabRecord }) {
  const { t } = useTranslation();
  const setTabs = useSetAtom(tabsAtom);
  const setActive = useSetAtom(activeTabAtom);
  const [importing, setImporting] = useState(false);
  const [quick, setQuick] = useState(false);

  const choose = ({ action, key }: LauncherCard) => {
    if ("dialog" in action) {
      if (action.dialog === "import") setImporting(true);
      else setQuick(true);
      return;
    }
    const name = action.name ?? t(`Home.Card.${key}.Title`);
    setTabs((tabs) => tabs.map((other) => (other.value === tab.value ? { ...other, name, type: action.type } : other)));
    // Stored with the list: the first tab of a run is active only by default, and a reload
    // draws that default anew, which would leave no tab shown.
    setActive(tab.value);
  };

  return (
    <Stack p="md" data-page="Launcher">
      <SimpleGrid cols={{ base: 1, sm: 2, lg: 5 }}>
        {CARDS.map((c) => (
          <Card key={c.id} withBorder padding="lg" data-card={c.id}>
            <Stack align="center" gap="xs" h="100%">
              <c.icon size={60} />
              <Title order={3} ta="center">
                {t(`Home.Card.${c.key}.Title`)}
              </Title>
              <Text size="sm" c="dimmed" ta="center" style={{ flex: 1 }}>
                {t(`Home.Card.${c.key}.Desc`)}
              </Text>
              <Button fullWidth onClick={() => choose(c)}>
                {t(c.button)}
              </Button>
            </Stack>
          </Card>
        ))}
      </SimpleGrid>
      <ImportGameDialog tab={tab} opened={importing} onClose={() => setImporting(false)} />
      <QuickPuzzleDialog opened={quick} onClose={() => setQuick(false)} />
    </Stack>
  );
}
