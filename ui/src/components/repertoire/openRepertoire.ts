// Which repertoire a tab shows, and opening one of its games on the board.
import { getDefaultStore } from "jotai";
import { commands } from "../../bindings";
import { readPgn } from "../../chess/pgn";
import type { FileRecord } from "../../state/files";
import { holdSaves, noteFileGame } from "../../state/gameFiles";
import { storeTreeForTab } from "../../state/gameStore";
import { tabsAtom } from "../../state/settings";
import { tabFamily } from "../../state/tabs";
import { unwrapResult } from "../../utils/unwrap";

export type RepertoireMode = "build" | "train";
export type RepertoireView = {
  view: "hub" | "board";
  file: FileRecord | null;
  gameNumber: number;
  mode: RepertoireMode;
};

export const repertoireViewFamily = tabFamily<RepertoireView>({
  view: "hub",
  file: null,
  gameNumber: 0,
  mode: "build",
});

/** The record a tab keeps of its file. */
const tabFile = ({ type, name, path, numGames, metadata, lastModified }: FileRecord) => ({
  type,
  name,
  path,
  numGames,
  metadata,
  lastModified,
});

/** Reads game `gameNumber` of the file into the tab and shows it on the board in `mode`;
 * a failed read is shown and the tab stays in the hub. */
export async function openRepertoire(
  tabId: string,
  file: FileRecord,
  gameNumber: number,
  mode: RepertoireMode,
  store = getDefaultStore(),
): Promise<boolean> {
  try {
    const [text] = unwrapResult(await commands.readGames(file.path, gameNumber, gameNumber));
    const { tree, skipped } = await readPgn(text ?? "");
    storeTreeForTab(tabId, tree);
    holdSaves(tabId, skipped, store);
    noteFileGame(tabId, text ?? "", store);
  } catch {
    return false;
  }
  store.set(tabsAtom, (tabs) => tabs.map((t) => (t.value === tabId ? { ...t, file: tabFile(file), gameNumber } : t)));
  store.set(repertoireViewFamily(tabId), { view: "board", file, gameNumber, mode });
  return true;
}
