import { useAtomValue } from "jotai";
import { memo, type ReactNode, useEffect } from "react";
import { useTranslation } from "react-i18next";
import { AnalysisTab } from "../../pages/AnalysisTab";
import { PageFrame } from "../../pages/PageFrame";
import { PlayTab } from "../../pages/PlayTab";
import { RepertoireTab } from "../../pages/RepertoireTab";
import { ReviewPage } from "../../pages/ReviewPage";
import { saveTabToFile, watchAutoSave } from "../../state/gameFiles";
import { TreeStoreContext, treeStoreOf } from "../../state/gameStore";
import type { TabRecord, TabType } from "../../state/records";
import { keybindsAtom } from "../../state/settings";
import { isActiveTabAtom } from "../../state/tabs";
import { useShortcutList } from "../../utils/shortcuts";
import { NewTabLauncher } from "../home/NewTabLauncher";
import { PuzzlesTab } from "../puzzles/PuzzlesTab";
import { PuzzleBuilderTab } from "../puzzleBuilder/PuzzleBuilderTab";
import { PuzzleGeneratorTab } from "../puzzleGenerator/PuzzleGeneratorTab";
import { SplitPanes } from "./SplitPanes";

/** Kinds whose page places its parts into the three shared tiles. */
const SPLIT: readonly TabType[] = ["play", "analysis", "puzzles"];

const TITLES: Record<TabType, string> = {
  new: "Tab.NewTab",
  play: "Home.Card.PlayChess.Title",
  analysis: "Home.Card.AnalysisBoard.Title",
  repertoire: "Home.Card.Repertoire.Title",
  puzzles: "Home.Card.Puzzle.Title",
  review: "Home.Card.ReviewGames.Title",
  puzzleGenerator: "Home.Card.CreatePuzzles.Title",
  puzzleBuilder: "Home.Card.PuzzleBuilder.Title",
};

/** A board tab's page with the tab's game store; an analysis tab also saves its game to its
 * file, on its key and automatically. */
function BoardTab({ tab, children }: { tab: TabRecord; children: ReactNode }) {
  const store = treeStoreOf(tab.value);
  const keys = useAtomValue(keybindsAtom);
  const active = useAtomValue(isActiveTabAtom(tab.value));
  const analysis = tab.type === "analysis";
  useEffect(() => (analysis ? watchAutoSave(tab.value, store) : undefined), [analysis, tab.value, store]);
  useShortcutList([[keys.SAVE_FILE.keys, () => void saveTabToFile(tab.value)]], analysis && active);
  return <TreeStoreContext.Provider value={store}>{children}</TreeStoreContext.Provider>;
}

/** A tab's page, chosen by its kind; pages still to come show as frames. Memoised: a switch
 * of the active tab re-renders the strip, and a page follows only its own record (the parts
 * that care whether it is shown read that themselves). */
export const TabContent = memo(function TabContent({ tab }: { tab: TabRecord }) {
  const { t } = useTranslation();
  if (tab.type === "new") return <NewTabLauncher tab={tab} />;
  if (tab.type === "review") return <ReviewPage tab={tab} />;
  if (tab.type === "puzzleGenerator") return <PuzzleGeneratorTab tabId={tab.value} />;
  if (tab.type === "puzzleBuilder") return <PuzzleBuilderTab key={tab.value} tabId={tab.value} />;
  if (tab.type === "repertoire") return <RepertoireTab tab={tab} />;
  if (SPLIT.includes(tab.type))
    return (
      <BoardTab tab={tab}>
        <SplitPanes id={tab.value} />
        {tab.type === "analysis" && <AnalysisTab tab={tab} />}
        {tab.type === "play" && <PlayTab tab={tab} />}
        {tab.type === "puzzles" && <PuzzlesTab tab={tab} />}
      </BoardTab>
    );
  return <PageFrame title={t(TITLES[tab.type])} />;
});
