import { useAtom } from "jotai";
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { Mosaic, type MosaicNode } from "react-mosaic-component";
import "react-mosaic-component/react-mosaic-component.css";
import { useTranslation } from "react-i18next";
import { PageFrame } from "../../pages/PageFrame";
import { createTreeStore } from "../../state/gameStore";
import type { TabRecord, TabType } from "../../state/records";
import { windowsStateAtom } from "../../state/settings";
import { BoardPanel } from "../board/BoardPanel";
import classes from "./Tabs.module.css";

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

/** The tiles "left", "topRight" and "bottomRight" of a tab, as elements `<tile>-<tab id>`;
 * one arrangement serves every tab, and a pane may shrink to nothing. */
function SplitPanes({ id }: { id: string }) {
  const [windows, setWindows] = useAtom(windowsStateAtom);
  return (
    <Mosaic<string>
      className={classes.panes}
      value={windows.currentNode as MosaicNode<string>}
      onChange={(node) => node && setWindows({ currentNode: node as typeof windows.currentNode })}
      resize={{ minimumPaneSizePercentage: 0 }}
      renderTile={(tile) => <div id={`${tile}-${id}`} className={classes.tile} data-tile={tile} />}
    />
  );
}

/** TEMPORARY, until the analysis tab exists: the board panel in the tab's "left" tile, on a
 * store of the tab's own. The analysis tab replaces this with its panes. */
function InterimBoard({ id }: { id: string }) {
  const [store] = useState(() => createTreeStore(id));
  const [tile, setTile] = useState<HTMLElement | null>(null);
  useEffect(() => setTile(document.getElementById(`left-${id}`)), [id]);
  return tile ? createPortal(<BoardPanel tabId={id} store={store} />, tile) : null;
}

/** A tab's page, chosen by its kind; pages still to come show as frames. */
export function TabContent({ tab }: { tab: TabRecord }) {
  const { t } = useTranslation();
  if (SPLIT.includes(tab.type))
    return (
      <>
        <SplitPanes id={tab.value} />
        {tab.type === "analysis" && <InterimBoard id={tab.value} />}
      </>
    );
  return <PageFrame title={t(TITLES[tab.type])} />;
}
