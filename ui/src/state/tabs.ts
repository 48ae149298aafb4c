// The open tabs: the list rules, the operations of the tab strip, and per-tab values in memory.
import { type Atom, atom, getDefaultStore, type PrimitiveAtom } from "jotai";
import { commands } from "../bindings";
import { i18n } from "../i18n";
import { readPgn } from "../chess/pgn";
import { type GameHeaders, gameTitle } from "../chess/tree";
import { unwrapResult } from "../utils/unwrap";
import { askBeforeDropping, forgetFileGame, holdSaves, noteFileGame } from "./gameFiles";
import { dropTreeStore, storedTreeText, storeTreeForTab } from "./gameStore";
import type { FileRecord, TabRecord, TabType } from "./records";
import { activeTabAtom, newTabId, tabsAtom } from "./settings";

type Store = ReturnType<typeof getDefaultStore>;
export type TabList = { tabs: TabRecord[]; active: string | null };

/** The list after adding `tab`: it replaces a lone "new" tab unless it is one itself. */
export function withTab(tabs: TabRecord[], tab: TabRecord): TabRecord[] {
  if (tabs.length === 0) return [tab];
  if (tabs.length === 1 && tabs[0].type === "new" && tab.type !== "new") return [tab];
  return [...tabs, tab];
}

/** The list after closing `id`: the right neighbour takes over an active tab, the left one at the end. */
export function withoutTab({ tabs, active }: TabList, id: string): TabList {
  const at = tabs.findIndex((t) => t.value === id);
  if (at < 0) return { tabs, active };
  const rest = tabs.filter((t) => t.value !== id);
  if (active !== id) return { tabs: rest, active };
  const next = tabs[at + 1] ?? tabs[at - 1];
  return { tabs: rest, active: next ? next.value : null };
}

/** The id of the tab at `index`; indexes beyond the end name the last tab. */
export function tabAt(tabs: TabRecord[], index: number): string | null {
  if (tabs.length === 0) return null;
  return tabs[Math.min(Math.max(index, 0), tabs.length - 1)].value;
}

/** The next tab after the active one (the first after the last), or the previous one. */
export function cycled(tabs: TabRecord[], active: string | null, step: 1 | -1): string | null {
  if (tabs.length === 0) return null;
  const at = tabs.findIndex((t) => t.value === active);
  if (at < 0) return tabs[0].value;
  return tabs[(at + step + tabs.length) % tabs.length].value;
}

/** The list with the tab at `from` moved to `to`. */
export function moved(tabs: TabRecord[], from: number, to: number): TabRecord[] {
  const next = [...tabs];
  const [tab] = next.splice(from, 1);
  next.splice(to, 0, tab);
  return next;
}

export type NewTab = { name: string; type: TabType; file?: FileRecord | null; gameNumber?: number | null };
/** A tab opened with a game's PGN text, named by default after the game (`gameTitle`);
 * given headers replace the game's own (their start position is used), and with them
 * `position` is the node on show. */
export type NewGameTab = Omit<NewTab, "name"> & {
  name?: string;
  pgn: string;
  /** With a file: the game's text as the file holds it, when `pgn` is not that text. */
  fileText?: string;
  headers?: GameHeaders;
  position?: number[];
};

function addTab(id: string, tab: NewTab, store: Store) {
  const record: TabRecord = { name: tab.name, value: id, type: tab.type };
  if (tab.file !== undefined) record.file = tab.file;
  if (tab.gameNumber !== undefined) record.gameNumber = tab.gameNumber;
  store.set(tabsAtom, (tabs) => withTab(tabs, record));
  store.set(activeTabAtom, id);
}

/** Opens a tab and makes it active; returns its id. With PGN text the game is read first
 * and stored under the new id (a text the reader refuses opens no tab). */
export function createTab(tab: NewTab, store?: Store): string;
export function createTab(tab: NewGameTab, store?: Store): Promise<string>;
export function createTab(tab: NewTab | NewGameTab, store: Store = getDefaultStore()): string | Promise<string> {
  const id = newTabId(store.get(tabsAtom));
  if (!("pgn" in tab)) {
    addTab(id, tab, store);
    return id;
  }
  return (async () => {
    const { tree, skipped } = await readPgn(tab.pgn, tab.headers?.fen);
    if (tab.headers) {
      tree.headers = tab.headers;
      if (tab.position) tree.position = tab.position;
    }
    storeTreeForTab(id, tree);
    holdSaves(id, skipped, store);
    if (tab.file) noteFileGame(id, tab.fileText ?? tab.pgn, store);
    addTab(id, { ...tab, name: tab.name ?? gameTitle(tree.headers) }, store);
    return id;
  })();
}

export function createNewTab(store: Store = getDefaultStore()): string {
  return createTab({ name: i18n.t("Tab.NewTab"), type: "new" }, store);
}

/** Whether the game stored under a tab id has unsaved changes. */
function storedDirty(id: string): boolean {
  try {
    return JSON.parse(storedTreeText(id) ?? "{}")?.state?.dirty === true;
  } catch {
    return false;
  }
}

/** Closes a tab and stops its engines; an emptied list gets a fresh new tab at once. A tab
 * whose game has unsaved changes for its file asks first, unless the close is forced. */
export async function closeTab(id: string, forced = false, store: Store = getDefaultStore()) {
  const tab = store.get(tabsAtom).find((t) => t.value === id);
  if (!forced && tab?.file && storedDirty(id)) {
    askBeforeDropping(id, () => closeTab(id, true, store), store);
    return;
  }
  const next = withoutTab({ tabs: store.get(tabsAtom), active: store.get(activeTabAtom) }, id);
  store.set(activeTabAtom, next.active);
  store.set(tabsAtom, (tabs) => tabs.filter((t) => t.value !== id));
  dropTreeStore(id);
  forgetFileGame(id, store);
  if (store.get(tabsAtom).length === 0) createNewTab(store);
  try {
    unwrapResult(await commands.killEngines(id));
  } catch {
    // Shown by unwrapResult; the tab is already gone.
  }
}

export function renameTab(id: string, name: string, store: Store = getDefaultStore()) {
  store.set(tabsAtom, (tabs) => tabs.map((t) => (t.value === id ? { ...t, name } : t)));
}

/** A copy of a tab with its stored game, not linked to the source's file; it becomes active. */
export function duplicateTab(id: string, store: Store = getDefaultStore()) {
  const source = store.get(tabsAtom).find((t) => t.value === id);
  if (!source) return;
  const copy = newTabId(store.get(tabsAtom));
  const state = storedTreeText(id);
  if (state !== null) sessionStorage.setItem(copy, state);
  store.set(tabsAtom, (tabs) => [...tabs, { name: source.name, value: copy, type: source.type }]);
  store.set(activeTabAtom, copy);
}

export function activateTabAt(index: number, store: Store = getDefaultStore()) {
  const id = tabAt(store.get(tabsAtom), index);
  if (id) store.set(activeTabAtom, id);
}

export function cycleTabs(step: 1 | -1, store: Store = getDefaultStore()) {
  const id = cycled(store.get(tabsAtom), store.get(activeTabAtom), step);
  if (id) store.set(activeTabAtom, id);
}

/** One value per tab id, each made with the default on first use; in memory only. */
export function tabFamily<T>(initial: T) {
  const values = new Map<string, PrimitiveAtom<T>>();
  return (id: string) => {
    let value = values.get(id);
    if (!value) values.set(id, (value = atom(initial)));
    return value;
  };
}

const activeFlags = new Map<string, Atom<boolean>>();

/** Whether a tab is the one shown: what reads it re-renders when that flips for this tab, not
 * on every switch between the others. */
export function isActiveTabAtom(id: string): Atom<boolean> {
  let flag = activeFlags.get(id);
  if (!flag) activeFlags.set(id, (flag = atom((get) => get(activeTabAtom) === id)));
  return flag;
}

/** The active tab's value of a family; reading or writing without an active tab fails. */
export function currentTabValue<T>(family: (id: string) => PrimitiveAtom<T>) {
  const tab = (id: string | null) => {
    if (id === null) throw new Error("No tab selected");
    return family(id);
  };
  return atom(
    (get) => get(tab(get(activeTabAtom))),
    (get, set, value: T | ((prev: T) => T)) => set(tab(get(activeTabAtom)), value),
  );
}

export type BoardPanel = "analysis" | "database" | "annotate" | "info";
export const boardPanelFamily = tabFamily<BoardPanel>("info");
export const evalOpenFamily = tabFamily(true);
export const moveListBlurFamily = tabFamily(false);
export const currentBoardPanelAtom = currentTabValue(boardPanelFamily);
export const currentEvalOpenAtom = currentTabValue(evalOpenFamily);
export const currentMoveListBlurAtom = currentTabValue(moveListBlurFamily);
/** Whether a board tab shows the position editor in place of its notation. */
export const editingModeFamily = tabFamily(false);
/** The id of a tab that opens in editing mode once, set by pages that make a position to edit. */
export const openInEditingModeAtom = atom<string | null>(null);
