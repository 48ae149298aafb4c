// A tab of kind "analysis": the board on the left, the side panels top right, the notation
// bottom right, each drawn into the tab's tile of the split panes.
import { Box, Button, Stack, Tabs } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useNavigate } from "@tanstack/react-router";
import { getDefaultStore, useAtom, useAtomValue } from "jotai";
import { type ReactNode, useContext, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import type { Annotation } from "../chess/annotations";
import { DatabasePanel } from "../components/databasePanel/DatabasePanel";
import { PositionEditor } from "../components/editor/PositionEditor";
import { openPuzzleBuilder } from "../components/puzzleBuilder/builder";
import { AnalysisPanel } from "../components/engines/AnalysisPanel";
import { EngineBoardPanel } from "../components/engines/EngineBoardPanel";
import { EngineRunners } from "../components/engines/EngineRunners";
import { registerCloudEngines } from "../online/engineSources";
import { GameNotation } from "../components/notation/GameNotation";
import { MoveControls, useNotationBindings } from "../components/notation/MoveControls";
import { AnnotatePanel } from "../components/panels/AnnotatePanel";
import { useReviewBadges } from "../components/review/ReviewPanel";
import { InfoPanel } from "../components/panels/InfoPanel";
import { pgnSwitchesFamily } from "../components/panels/PgnPanel";
import { useTreeOperations } from "../components/notation/treeOperations";
import { addGame, deleteGameFromFile, loadGame, saveTabToFile } from "../state/gameFiles";
import { TreeStoreContext, type TreeStore } from "../state/gameStore";
import { nodeAtPath } from "../chess/tree";
import { linkedTabAtom, openMiniboard, pendingCompactAtom } from "../state/compact";
import type { TabRecord } from "../state/records";
import { keybindsAtom, windowsStateAtom } from "../state/settings";
import {
  type BoardPanel as SidePanel,
  boardPanelFamily,
  editingModeFamily,
  isActiveTabAtom,
  moveListBlurFamily,
  openInEditingModeAtom,
  tabFamily,
} from "../state/tabs";
import { useShortcutList } from "../utils/shortcuts";

registerCloudEngines();

/** The titles of the file's games by number, for the chooser; in memory per tab. */
export const gameTitlesFamily = tabFamily<Map<number, string>>(new Map());

const TILES = ["left", "topRight", "bottomRight"] as const;
export type Tile = (typeof TILES)[number];

/** The tab's tile elements, found again whenever the panes are rearranged. */
export function useTiles(id: string): Partial<Record<Tile, HTMLElement>> {
  const layout = useAtomValue(windowsStateAtom);
  const [tiles, setTiles] = useState<Partial<Record<Tile, HTMLElement>>>({});
  useLayoutEffect(() => {
    const found: Partial<Record<Tile, HTMLElement>> = {};
    for (const tile of TILES) {
      const element = document.getElementById(`${tile}-${id}`);
      if (element) found[tile] = element;
    }
    setTiles((now) => (TILES.every((t) => now[t] === found[t]) ? now : found));
  }, [id, layout]);
  return tiles;
}

const ANNOTATION_KEYS: [string, Annotation][] = [
  ["ANNOTATION_BRILLIANT", "!!"],
  ["ANNOTATION_GOOD", "!"],
  ["ANNOTATION_INTERESTING", "!?"],
  ["ANNOTATION_DUBIOUS", "?!"],
  ["ANNOTATION_MISTAKE", "?"],
  ["ANNOTATION_BLUNDER", "??"],
];

const PANEL_KEYS: [string, SidePanel][] = [
  ["ANALYSIS_TAB", "analysis"],
  ["DATABASE_TAB", "database"],
  ["ANNOTATE_TAB", "annotate"],
  ["INFO_TAB", "info"],
];

function SidePanels({
  tab,
  store,
  loadGame,
  deleteGame,
}: {
  tab: TabRecord;
  store: TreeStore;
  loadGame: (k: number) => void;
  deleteGame: (k: number) => Promise<boolean>;
}) {
  const { t } = useTranslation();
  const [panel, setPanel] = useAtom(boardPanelFamily(tab.value));
  const [titles, setTitles] = useAtom(gameTitlesFamily(tab.value));
  return (
    <Tabs
      value={panel}
      onChange={(v) => v && setPanel(v as SidePanel)}
      h="100%"
      style={{ display: "flex", flexDirection: "column" }}
      keepMounted={false}
    >
      <Tabs.List grow>
        <Tabs.Tab value="analysis">{t("Board.Tabs.Analysis")}</Tabs.Tab>
        <Tabs.Tab value="database">{t("Board.Tabs.Database")}</Tabs.Tab>
        <Tabs.Tab value="annotate">{t("Board.Tabs.Annotate")}</Tabs.Tab>
        <Tabs.Tab value="info">{t("Board.Tabs.Info")}</Tabs.Tab>
      </Tabs.List>
      <Box style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
        <Tabs.Panel value="analysis" h="100%">
          <AnalysisPanel tabId={tab.value} store={store} />
        </Tabs.Panel>
        <Tabs.Panel value="database" h="100%">
          <DatabasePanel tabId={tab.value} />
        </Tabs.Panel>
        <Tabs.Panel value="annotate">
          <AnnotatePanel />
        </Tabs.Panel>
        <Tabs.Panel value="info">
          <InfoPanel
            tab={tab}
            switchesAtom={pgnSwitchesFamily(tab.value)}
            titles={titles}
            setTitles={setTitles}
            loadGame={loadGame}
            deleteGame={deleteGame}
          />
        </Tabs.Panel>
      </Box>
    </Tabs>
  );
}

/** The position on show and the board's bottom side. */
function shownPosition(store: TreeStore) {
  const state = store.getState();
  return { fen: nodeAtPath(state.root, state.position).fen, orientation: state.headers.orientation ?? "white" };
}

/** In the tab opened from compact mode to edit its position: the way back with the position. */
function ReturnToCompact({ tab, store }: { tab: TabRecord; store: TreeStore }) {
  const navigate = useNavigate();
  const active = useAtomValue(isActiveTabAtom(tab.value));
  const [linked, setLinked] = useAtom(linkedTabAtom);
  const [, setPending] = useAtom(pendingCompactAtom);
  if (!active || linked !== tab.value) return null;
  return (
    <Button
      size="xs"
      variant="light"
      m={4}
      onClick={() => {
        setPending(shownPosition(store));
        setLinked(null);
        void navigate({ to: "/live" });
      }}
    >
      Return to compact view
    </Button>
  );
}

function Notation({ tab, boardElement }: { tab: TabRecord; boardElement: () => HTMLElement | null }) {
  const [editing, setEditing] = useAtom(editingModeFamily(tab.value));
  const store = useContext(TreeStoreContext)!;
  return (
    <Stack h="100%" gap={0}>
      <ReturnToCompact tab={tab} store={store} />
      <Box style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
        {editing ? (
          <PositionEditor boardElement={boardElement} onClose={() => setEditing(false)} />
        ) : (
          <GameNotation
            blurAtom={moveListBlurFamily(tab.value)}
            repertoire={tab.file?.metadata.type === "repertoire"}
          />
        )}
      </Box>
      <MoveControls />
    </Stack>
  );
}

/** The tab's key bindings, while it is the one shown. */
function Bindings({ tab, loadGame }: { tab: TabRecord; loadGame: (k: number) => void }) {
  const active = useAtomValue(isActiveTabAtom(tab.value));
  const keys = useAtomValue(keybindsAtom);
  useNotationBindings(active);
  const ops = useTreeOperations();
  const settings = getDefaultStore();
  const game = tab.gameNumber ?? 0;
  const count = tab.file?.numGames ?? 0;
  useShortcutList(
    [
      [keys.CLEAR_SHAPES.keys, () => ops.clearShapes()],
      [keys.TOGGLE_BLUR.keys, () => settings.set(moveListBlurFamily(tab.value), (on) => !on)],
      ...ANNOTATION_KEYS.map(([name, symbol]): [string, () => void] => [
        keys[name].keys,
        () => ops.setAnnotation(symbol),
      ]),
      ...PANEL_KEYS.map(([name, panel]): [string, () => void] => [
        keys[name].keys,
        () => settings.set(boardPanelFamily(tab.value), panel),
      ]),
      [keys.NEXT_GAME.keys, () => tab.file && game < count - 1 && loadGame(game + 1)],
      [keys.PREVIOUS_GAME.keys, () => tab.file && game > 0 && loadGame(game - 1)],
    ],
    active,
  );
  return null;
}

/** The tab's panes; its game store and saving come from the board tab around it. */
export function AnalysisTab({ tab }: { tab: TabRecord }) {
  const tiles = useTiles(tab.value);
  const [openInEditing, setOpenInEditing] = useAtom(openInEditingModeAtom);
  const [editing, setEditing] = useAtom(editingModeFamily(tab.value));
  const store = useContext(TreeStoreContext)!;
  const board = useRef<HTMLElement | null>(null);
  const classifications = useReviewBadges(tab.value);
  const navigate = useNavigate();
  const { t } = useTranslation();
  const miniboard = async () => {
    const { fen, orientation } = shownPosition(store);
    const title = t("Board.Action.OpenMiniboard");
    const failed = await openMiniboard(fen, orientation);
    if (failed && "engine" in failed)
      notifications.show({ title, message: t("Board.Action.OpenMiniboardNoEngine"), color: "yellow" });
    else if (failed) notifications.show({ title, message: failed.error, color: "red" });
    else void navigate({ to: "/live" });
  };

  useEffect(() => {
    if (openInEditing !== tab.value) return;
    setEditing(true);
    setOpenInEditing(null);
  }, [openInEditing, tab.value, setEditing, setOpenInEditing]);

  const load = (k: number) => void loadGame(tab.value, k);
  const remove = (k: number) => (tab.file ? deleteGameFromFile(tab.file.path, k) : Promise.resolve(false));
  const portal = (tile: Tile, content: ReactNode) => (tiles[tile] ? createPortal(content, tiles[tile]) : null);
  return (
    <>
      <Bindings tab={tab} loadGame={load} />
      <EngineRunners tabId={tab.value} store={store} />
      {portal(
        "left",
        <EngineBoardPanel
          tabId={tab.value}
          store={store}
          saveFile={() => void saveTabToFile(tab.value)}
          addGame={() => void addGame(tab.value)}
          hasFile={!!tab.file}
          editingMode={editing}
          toggleEditingMode={() => setEditing(!editing)}
          boardRef={(element) => (board.current = element)}
          classifications={classifications}
          createPuzzle={openPuzzleBuilder}
          openMiniboard={() => void miniboard()}
        />,
      )}
      {portal("topRight", <SidePanels tab={tab} store={store} loadGame={load} deleteGame={remove} />)}
      {portal("bottomRight", <Notation tab={tab} boardElement={() => board.current} />)}
    </>
  );
}
