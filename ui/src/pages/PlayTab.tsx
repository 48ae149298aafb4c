// A tab of kind "play": a game between two players, each a human at the board or a local
// engine, with optional clocks. The board on the left, the set-up or the game's headers top
// right, the notation bottom right.
import { Box, Button, Group, Stack } from "@mantine/core";
import { getDefaultStore, useAtom, useAtomValue } from "jotai";
import { type ReactNode, useContext } from "react";
import { createPortal } from "react-dom";
import { useStore } from "zustand";
import { BoardPanel, type MovableColor } from "../components/board/BoardPanel";
import { GameNotation } from "../components/notation/GameNotation";
import { MoveControls, useNotationBindings } from "../components/notation/MoveControls";
import { HeaderEditor } from "../components/panels/HeaderEditor";
import { chooseSides, startClocks, startHeaders, tabName, type Players } from "../components/play/playGame";
import { clocksFamily, playersFamily, playStateFamily, setupFamily } from "../components/play/playState";
import { SetupPanel } from "../components/play/SetupPanel";
import { stopEngines, useGameRunner } from "../components/play/useGameRunner";
import { mayReplaceGame } from "../components/editor/replaceGame";
import { mainlineLength, nodeAtPath, positionOf } from "../chess/tree";
import { type TreeStore, TreeStoreContext } from "../state/gameStore";
import type { TabRecord } from "../state/records";
import { activeTabAtom, tabsAtom } from "../state/settings";
import { renameTab } from "../state/tabs";
import { type Tile, useTiles } from "./AnalysisTab";

const endFen = (store: TreeStore) => {
  const { root } = store.getState();
  return nodeAtPath(root, Array(mainlineLength(root)).fill(0)).fen;
};

/** Who may move on the board: both sides for two humans, the human's side against an engine. */
function movableFor(players: Players | null): MovableColor {
  if (!players) return "none";
  const white = players.white.type === "human";
  const black = players.black.type === "human";
  if (white && black) return "turn";
  return white ? "white" : black ? "black" : "none";
}

export function PlayTab({ tab }: { tab: TabRecord }) {
  const settings = getDefaultStore();
  const tiles = useTiles(tab.value);
  const store = useContext(TreeStoreContext)!;
  const [state, setState] = useAtom(playStateFamily(tab.value));
  const [setup, setSetup] = useAtom(setupFamily(tab.value));
  const players = useAtomValue(playersFamily(tab.value));
  const active = useAtomValue(activeTabAtom) === tab.value;
  const legalEnd = useStore(store, (s) => !!positionOf(nodeAtPath(s.root, Array(mainlineLength(s.root)).fill(0)).fen));
  const times = useGameRunner(tab.value, store);
  useNotationBindings(active, state === "playing");

  const start = () => {
    const chosen = chooseSides(setup.side, setup.left, setup.right);
    const game = store.getState();
    game.setHeaders(startHeaders(game.headers, game.root.fen, chosen, setup.sameTime));
    renameTab(tab.value, tabName(chosen));
    const turn = positionOf(endFen(store))!.turn;
    const clocked = chosen.white.timeControl || chosen.black.timeControl;
    settings.set(playersFamily(tab.value), chosen);
    settings.set(clocksFamily(tab.value), clocked ? startClocks(chosen, turn, performance.now()) : null);
    store.getState().goToEnd();
    setState("playing");
  };

  const leave = () => {
    void stopEngines(tab.value, players);
    settings.set(clocksFamily(tab.value), null);
    setState("settingUp");
  };
  const newGame = async () => {
    // A game of a file goes back to it under auto-save once the tab analyses again.
    if (tab.file && !(await mayReplaceGame(store))) return;
    leave();
    const game = store.getState();
    game.setFen(game.root.fen);
    game.setResult("*");
  };
  const analyze = () => {
    leave();
    settings.set(tabsAtom, (tabs) => tabs.map((t) => (t.value === tab.value ? { ...t, type: "analysis" } : t)));
  };

  const engines = players ? [players.white, players.black].filter((p) => p.type === "engine").length : 0;
  const portal = (tile: Tile, content: ReactNode) => (tiles[tile] ? createPortal(content, tiles[tile]) : null);
  return (
    <>
      {portal(
        "left",
        <BoardPanel
          tabId={tab.value}
          store={store}
          viewOnly={state !== "playing"}
          disableVariations
          movable={movableFor(players)}
          canTakeBack={state === "playing" && engines === 1}
          whiteTime={times?.white ?? undefined}
          blackTime={times?.black ?? undefined}
        />,
      )}
      {portal(
        "topRight",
        state === "settingUp" ? (
          <SetupPanel setup={setup} onChange={setSetup} canStart={legalEnd} onStart={start} />
        ) : (
          <Stack gap="sm" p="xs" data-testid="play-game">
            <HeaderEditor repertoire={false} />
            <Group grow>
              <Button variant="default" onClick={() => void newGame()}>
                New Game
              </Button>
              <Button variant="default" onClick={analyze}>
                Analyze
              </Button>
            </Group>
          </Stack>
        ),
      )}
      {portal(
        "bottomRight",
        <Stack h="100%" gap={0}>
          <Box style={{ flex: 1, minHeight: 0 }}>
            <GameNotation readOnly={state === "playing"} />
          </Box>
          <MoveControls />
        </Stack>,
      )}
    </>
  );
}
