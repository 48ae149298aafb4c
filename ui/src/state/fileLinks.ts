// Renaming and removing the user's files and folders with the tabs linked to them kept in
// step: a tab whose file moved follows it, and a tab whose file is gone is unlinked, since its
// next save would otherwise write the old path anew. Pages that move or remove PGN files
// (the files page, the repertoire decks) go through here.
import { getDefaultStore } from "jotai";
import { pathExists, removePath, renamePath } from "../utils/fs";
import { sidecarPath } from "./files";
import { holdingFiles } from "./gameFiles";
import type { TabRecord } from "./records";
import { tabsAtom } from "./settings";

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

/** Renames a file or folder (a PGN file with its sidecar) once the writes asked of its files
 * are done, and moves the tabs linked to it. Fails with the shell's error. */
export async function renameLinked(from: string, to: string, store: Store = getDefaultStore()): Promise<void> {
  await holdingFiles([from, ...linkedPaths(from, store)], async () => {
    await renamePath(from, to);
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
    }
  });
}
