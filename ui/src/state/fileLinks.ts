// Renaming and removing the user's files and folders with the tabs linked to them kept in
// step: a tab whose file moved follows it, and a tab whose file is gone is unlinked, since its
// next save would otherwise write the old path anew. The repertoire decks, kept by file path,
// follow their file too, and go with it. Pages that move or remove PGN files go through here.
import { getDefaultStore } from "jotai";
import { RESET } from "jotai/utils";
import { pathExists, removePath, renamePath } from "../utils/fs";
import { sidecarPath } from "./files";
import { holdingFiles } from "./gameFiles";
import type { RepertoireDeck, TabRecord } from "./records";
import { deckKey, openDeckSetting, tabsAtom } from "./settings";
import { validDeck } from "./validators";

type Store = ReturnType<typeof getDefaultStore>;

/** Whether `path` is `target` or lies inside the folder `target`. */
export const isWithin = (path: string, target: string) =>
  path === target || path.startsWith(`${target.replace(/\/+$/, "")}/`);

const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1).replace(/\.pgn$/, "");

const linkedPaths = (target: string, store: Store) =>
  store
    .get(tabsAtom)
    .map((t) => t.file?.path)
    .filter((p): p is string => !!p && isWithin(p, target));

/** The tab list with every tab linked to `from` (a file, or a folder holding the files)
 * moved to the same place under `to`. */
export function relinkedTabs(tabs: TabRecord[], from: string, to: string): TabRecord[] {
  return tabs.map((tab) => {
    if (!tab.file || !isWithin(tab.file.path, from)) return tab;
    const path = to + tab.file.path.slice(from.length);
    const old = tab.file;
    // The record's name is the file name, or its path for a file opened from the shell.
    const name = old.name === old.path ? path : old.name === baseName(old.path) ? baseName(path) : old.name;
    return { ...tab, file: { ...old, path, name } };
  });
}

/** The tab list with every tab linked to one of `gone` unlinked (no file, no game number). */
export function unlinkedTabs(tabs: TabRecord[], gone: ReadonlySet<string>): TabRecord[] {
  return tabs.map((tab) => (tab.file && gone.has(tab.file.path) ? { ...tab, file: null, gameNumber: null } : tab));
}

// Decks: local storage keys "deck-" + file path + "-" + game number.

const DECK_KEY = /^deck-(.+)-(\d+)$/;

/** The file path and game number of a deck's key, or null for another key. */
export function parseDeckKey(key: string): { path: string; game: number } | null {
  const match = DECK_KEY.exec(key);
  return match ? { path: match[1], game: Number(match[2]) } : null;
}

/** The deck keys of the files at or inside `target`. */
function deckKeysWithin(target: string): { key: string; path: string; game: number }[] {
  const found = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    const deck = key ? parseDeckKey(key) : null;
    if (key && deck && isWithin(deck.path, target)) found.push({ key, ...deck });
  }
  return found;
}

/** Moves the decks of the file `from` (or of the files inside the folder `from`) to the same
 * place under `to`, in storage and in the settings already read. */
export function moveDecks(from: string, to: string, store: Store = getDefaultStore()) {
  if (from === to) return;
  for (const { key, path, game } of deckKeysWithin(from)) {
    const text = localStorage.getItem(key);
    const target = deckKey(to + path.slice(from.length), game);
    if (text === null) continue;
    localStorage.setItem(target, text);
    localStorage.removeItem(key);
    const old = openDeckSetting(key);
    if (old) store.set(old, RESET);
    const moved = openDeckSetting(target);
    if (!moved) continue;
    let value: RepertoireDeck | undefined;
    try {
      value = validDeck(JSON.parse(text));
    } catch {
      value = undefined;
    }
    store.set(moved, value ?? RESET);
  }
}

/** Drops the decks of the files at or inside `target` that `gone` says are no longer there. */
export async function dropDecks(
  target: string,
  gone: (path: string) => Promise<boolean>,
  store: Store = getDefaultStore(),
) {
  for (const { key, path } of deckKeysWithin(target)) {
    if (!(await gone(path))) continue;
    localStorage.removeItem(key);
    const open = openDeckSetting(key);
    if (open) store.set(open, RESET);
  }
}

/** Renames a file or folder (a PGN file with its sidecar) once the writes asked of its files
 * are done, and moves the tabs linked to it. Fails with the shell's error. */
export async function renameLinked(from: string, to: string, store: Store = getDefaultStore()): Promise<void> {
  await holdingFiles([from, ...linkedPaths(from, store)], async () => {
    await renamePath(from, to);
    // Before the tabs move: a tab on the new path must find its deck there.
    moveDecks(from, to, store);
    store.set(tabsAtom, (tabs) => relinkedTabs(tabs, from, to));
    if (from.endsWith(".pgn") && (await pathExists(sidecarPath(from))))
      await renamePath(sidecarPath(from), sidecarPath(to));
  });
}

/** Removes a file (a PGN file with its sidecar) or, with `recursive`, a folder and what it
 * holds, never following a link; the tabs whose files are gone afterwards are unlinked, also
 * when the removal failed halfway. Fails with the shell's error. */
export async function removeLinked(target: string, recursive: boolean, store: Store = getDefaultStore()) {
  const linked = linkedPaths(target, store);
  await holdingFiles([target, ...linked], async () => {
    try {
      await removePath(target, recursive);
      if (target.endsWith(".pgn") && (await pathExists(sidecarPath(target)))) await removePath(sidecarPath(target));
    } finally {
      const gone = new Set<string>();
      for (const path of linked) if (!(await pathExists(path).catch(() => false))) gone.add(path);
      if (gone.size > 0) store.set(tabsAtom, (tabs) => unlinkedTabs(tabs, gone));
      await dropDecks(target, async (path) => !(await pathExists(path).catch(() => true)), store);
    }
  });
}
