// A tab of kind "repertoire": the hub of the user's repertoire files and starters, or one
// repertoire on the board, built with the missing-move search or trained against its deck.
import { Box, Group, SegmentedControl, Stack, Text, Button } from "@mantine/core";
import { IconArrowLeft } from "@tabler/icons-react";
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { type ReactNode, useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { BoardPanel } from "../components/board/BoardPanel";
import { GameNotation } from "../components/notation/GameNotation";
import { MoveControls, useNotationBindings } from "../components/notation/MoveControls";
import { BuildPanel } from "../components/repertoire/BuildPanel";
import { RepertoireHub } from "../components/repertoire/RepertoireHub";
import { TrainPanel, usePractice } from "../components/repertoire/TrainPanel";
import { SplitPanes } from "../components/tabs/SplitPanes";
import { type RepertoireMode, repertoireViewFamily } from "../components/repertoire/openRepertoire";
import { saveTabToFile, watchAutoSave } from "../state/gameFiles";
import { TreeStoreContext, treeStoreOf } from "../state/gameStore";
import type { FileRecord } from "../state/files";
import type { TabRecord } from "../state/records";
import { keybindsAtom, tabsAtom } from "../state/settings";
import { isActiveTabAtom, moveListBlurFamily } from "../state/tabs";
import { useShortcutList } from "../utils/shortcuts";
import { useTiles, type Tile } from "./AnalysisTab";

function Header({ tab, name }: { tab: TabRecord; name: string }) {
  const { t } = useTranslation();
  const [view, setView] = useAtom(repertoireViewFamily(tab.value));
  const setTabs = useSetAtom(tabsAtom);
  const back = () => {
    setView({ ...view, view: "hub", file: null });
    setTabs((tabs) => tabs.map((other) => (other.value === tab.value ? { ...other, file: null } : other)));
  };
  return (
    <Stack gap={4} p="xs">
      <Group justify="space-between" wrap="nowrap">
        <Button variant="subtle" size="compact-sm" leftSection={<IconArrowLeft size="1rem" />} onClick={back}>
          {t("Repertoire.BackToList")}
        </Button>
        <Text fw={700} truncate data-repertoire-name>
          {name}
        </Text>
      </Group>
      <SegmentedControl
        fullWidth
        value={view.mode}
        onChange={(mode) => setView({ ...view, mode: mode as RepertoireMode })}
        data={[
          { value: "build", label: t("Repertoire.Build.Title") },
          { value: "train", label: t("Repertoire.Train.Title") },
        ]}
      />
    </Stack>
  );
}

function NotationBindings({ active }: { active: boolean }) {
  useNotationBindings(active);
  return null;
}

function BoardView({ tab, file, mode }: { tab: TabRecord; file: FileRecord; mode: RepertoireMode }) {
  const tiles = useTiles(tab.value);
  const store = treeStoreOf(tab.value);
  const active = useAtomValue(isActiveTabAtom(tab.value));
  const keys = useAtomValue(keybindsAtom);
  const [redraw, setRedraw] = useState(0);
  const [hint, setHint] = useState<string | null>(null);
  const training = mode === "train";
  const deck = { path: tab.file?.path ?? file.path, game: tab.gameNumber ?? 0 };
  const practice = usePractice(tab.value, deck, store);

  useEffect(() => watchAutoSave(tab.value, store), [tab.value, store]);
  useShortcutList([[keys.SAVE_FILE.keys, () => void saveTabToFile(tab.value)]], active);
  // A hint is for the position it was asked in.
  const position = useStore(store, (s) => s.position);
  useEffect(() => setHint(null), [position, mode]);

  const portal = (tile: Tile, content: ReactNode) => (tiles[tile] ? createPortal(content, tiles[tile]) : null);
  return (
    <TreeStoreContext.Provider value={store}>
      <SplitPanes id={tab.value} />
      <NotationBindings active={active} />
      {portal(
        "left",
        <BoardPanel
          tabId={tab.value}
          store={store}
          saveFile={() => void saveTabToFile(tab.value)}
          practice={training ? practice.hook : undefined}
          hints={hint ? [{ orig: hint as never, brush: "green" }] : undefined}
          redraw={redraw}
        />,
      )}
      {portal(
        "topRight",
        <Stack h="100%" gap={0} data-repertoire-panel={mode}>
          <Header tab={tab} name={tab.file?.name ?? file.name} />
          <Box style={{ flex: 1, minHeight: 0, overflowY: "auto" }} p="xs">
            {training ? (
              <TrainPanel
                tabId={tab.value}
                fileName={tab.file?.name ?? file.name}
                deck={deck}
                store={store}
                practice={practice}
                setHint={setHint}
                redraw={() => {
                  setHint(null);
                  setRedraw((r) => r + 1);
                }}
              />
            ) : (
              <BuildPanel tabId={tab.value} store={store} />
            )}
          </Box>
        </Stack>,
      )}
      {portal(
        "bottomRight",
        <Stack h="100%" gap={0}>
          <Box style={{ flex: 1, minHeight: 0 }}>
            <GameNotation blurAtom={moveListBlurFamily(tab.value)} repertoire />
          </Box>
          <MoveControls />
        </Stack>,
      )}
    </TreeStoreContext.Provider>
  );
}

export function RepertoireTab({ tab }: { tab: TabRecord }) {
  const view = useAtomValue(repertoireViewFamily(tab.value));
  if (view.view === "board" && view.file) return <BoardView tab={tab} file={view.file} mode={view.mode} />;
  return <RepertoireHub tabId={tab.value} />;
}
