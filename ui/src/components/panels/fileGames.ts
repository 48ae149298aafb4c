// Moving a tab between the games of its file.
import { getDefaultStore } from "jotai";
import { commands } from "../../bindings";
import { parsePgn } from "../../chess/pgn";
import type { TreeStore } from "../../state/gameStore";
import type { TabRecord } from "../../state/records";
import { missingMovesAtom, tabsAtom } from "../../state/settings";
import { unwrapResult } from "../../utils/unwrap";

export function updateTab(id: string, change: (tab: TabRecord) => TabRecord) {
  getDefaultStore().set(tabsAtom, (tabs) => tabs.map((t) => (t.value === id ? change(t) : t)));
}

/** Replaces the tab's game by game `index` of its file. */
export async function loadFileGame(tab: TabRecord, store: TreeStore, index: number) {
  if (!tab.file) return;
  const [text] = unwrapResult(await commands.readGames(tab.file.path, index, index));
  if (text === undefined) throw new Error(`${tab.file.path} has no game ${index + 1}`);
  const tree = await parsePgn(text);
  store.getState().setState(tree);
  updateTab(tab.value, (t) => ({ ...t, gameNumber: index }));
  getDefaultStore().set(missingMovesAtom, (all) => ({ ...all, [tab.value]: null }));
}
