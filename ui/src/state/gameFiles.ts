// A board tab's game in its PGN file: saving (by hand and automatically), loading, adding
// and deleting games, and the question asked before unsaved changes are dropped.
//
// Every change to one file goes through that file's queue, one at a time and in the order
// asked, so that a game number taken when a write was asked still names the same game when
// it runs. What a write puts in the file is the game as it was when the write was asked
// (the tree is never changed in place, so keeping it is keeping its text).
import { notifications } from "@mantine/notifications";
import { atom, getDefaultStore } from "jotai";
import { commands } from "../bindings";
import { emptyGamePgn, readPgn, type SkippedMove, skippedMoveLabel, writeGamePgn } from "../chess/pgn";
import type { GameTree } from "../chess/tree";
import { askYesNo, chooseSavePath } from "../utils/shell";
import { unwrapResult } from "../utils/unwrap";
import { loadDirs } from "./dirs";
import { openTreeStore, treeStoreOf, type TreeState, type TreeStore } from "./gameStore";
import type { FileRecord, TabRecord } from "./records";
import {
  autoSaveAtom,
  fileGameTextsAtom,
  heldSavesAtom,
  missingMovesAtom,
  refusedSavesAtom,
  tabsAtom,
} from "./settings";

type Store = ReturnType<typeof getDefaultStore>;

type Job = {
  key: string | null;
  run: () => Promise<unknown>;
  waiters: { resolve: (value: unknown) => void; reject: (error: unknown) => void }[];
};

/** The changes asked of one file, run one at a time in order. */
class FileQueue {
  private readonly waiting: Job[] = [];
  private running = false;

  constructor(private readonly onIdle: () => void) {}

  /** Runs `run` after everything asked before it. With a key, a job that waits last with
   * the same key is replaced: it would be overwritten at once, and its callers get this
   * job's outcome. */
  add<T>(run: () => Promise<T>, key: string | null = null): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const waiter = { resolve: resolve as (value: unknown) => void, reject };
      const last = this.waiting[this.waiting.length - 1];
      if (key !== null && last?.key === key) {
        last.run = run;
        last.waiters.push(waiter);
      } else this.waiting.push({ key, run, waiters: [waiter] });
      void this.drain();
    });
  }

  private async drain() {
    if (this.running) return;
    this.running = true;
    for (let job = this.waiting.shift(); job; job = this.waiting.shift()) {
      try {
        const value = await job.run();
        for (const w of job.waiters) w.resolve(value);
      } catch (e) {
        for (const w of job.waiters) w.reject(e);
      }
    }
    this.running = false;
    this.onIdle();
  }
}

const queues = new Map<string, FileQueue>();

/** The queue of one file's changes. */
function fileQueue(path: string): FileQueue {
  let queue = queues.get(path);
  if (!queue) queues.set(path, (queue = new FileQueue(() => queues.delete(path))));
  return queue;
}

/** Runs `run` once every change asked before it of each of `paths` is done, and holds later
 * changes of those files until it ends: a rename or removal never meets a write halfway. */
export async function holdingFiles<T>(paths: readonly string[], run: () => Promise<T>): Promise<T> {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  // Every hold joins all its queues at once, so two holds never wait on each other.
  const entered = [...new Set(paths)].map(
    (path) =>
      new Promise<void>((inside) => {
        void fileQueue(path).add(async () => {
          inside();
          await released;
        });
      }),
  );
  await Promise.all(entered);
  try {
    return await run();
  } finally {
    release();
  }
}

/** Runs a step whose failures unwrapResult has shown; false when it failed. */
async function shown(step: () => Promise<void>): Promise<boolean> {
  try {
    await step();
    return true;
  } catch {
    return false;
  }
}

const tabOf = (id: string, store: Store) => store.get(tabsAtom).find((t) => t.value === id);
function updateTab(id: string, change: (tab: TabRecord) => TabRecord, store: Store) {
  store.set(tabsAtom, (tabs) => tabs.map((t) => (t.value === id ? change(t) : t)));
}

const gameFields = ({ dirty, position, root, headers, report }: TreeState): GameTree => ({
  dirty,
  position,
  root,
  headers,
  report,
});

/** The game's text as it goes into its file: everything, followed by two line breaks. */
function fileText(game: Pick<GameTree, "root" | "headers">, scores = true): string {
  const text = writeGamePgn(game.root, {
    headers: game.headers,
    comments: true,
    glyphs: true,
    variations: true,
    extraMarkups: true,
    scores,
  });
  return text + "\n\n";
}

type Target = { path: string; n: number };

// What a save replaces in the file must be what the tab read there: the core compares the
// file's game with the text the tab last read or wrote, and refuses when it changed or was
// read incompletely, so that no game read shorter (or changed by another program or tab)
// is written over the file's own.

/** The start of the core's message when it refuses such a save. */
const NOT_SAVED = "Not saved:";

const withoutTab = <T>(record: Record<string, T>, id: string) =>
  Object.fromEntries(Object.entries(record).filter(([tab]) => tab !== id));

/** Notes `text` as the tab's game in its file: what the next save expects to replace. */
export function noteFileGame(id: string, text: string, store: Store = getDefaultStore()) {
  store.set(fileGameTextsAtom, (texts) => ({ ...texts, [id]: text }));
  store.set(refusedSavesAtom, (refused) => withoutTab(refused, id));
}

/** Forgets what the tab read from its file (a closed tab). */
export function forgetFileGame(id: string, store: Store = getDefaultStore()) {
  store.set(fileGameTextsAtom, (texts) => withoutTab(texts, id));
  store.set(refusedSavesAtom, (refused) => withoutTab(refused, id));
}

/** True when the tab's game may be written over what the file holds: no refusal, or the
 * user agrees to replace the file's game; `force` then skips the comparison. */
async function confirmRefused(id: string, store: Store): Promise<{ go: boolean; force: boolean }> {
  const why = store.get(refusedSavesAtom)[id];
  if (!why) return { go: true, force: false };
  const yes = await askYesNo(
    `${why}. Saving replaces the file's game with the game shown here. Save anyway?`,
    "Game changed in its file",
  ).catch(() => false);
  return { go: yes, force: yes };
}

/** Marks the tab's game clean when what it shows now is what was written. Engine scores,
 * which never make a game dirty, do not count. */
function markCleanIfWritten(id: string, target: Target, written: GameTree, store: Store) {
  const tab = tabOf(id, store);
  if (tab?.file?.path !== target.path || (tab.gameNumber ?? 0) !== target.n) return;
  const now = openTreeStore(id)?.getState();
  if (!now?.dirty) return;
  const same =
    (now.root === written.root && now.headers === written.headers) || fileText(now, false) === fileText(written, false);
  if (same) now.save();
}

/** Queues the write of `game` as game `target.n`; a newer write of the same game replaces one
 * still waiting. The write expects the file's game to be the one the tab read there, unless
 * `force`; a refusal stops the tab's automatic saves. True once written. */
function queueWrite(id: string, target: Target, game: GameTree, store: Store, force = false): Promise<boolean> {
  return fileQueue(target.path).add(
    () =>
      shown(async () => {
        const text = fileText(game);
        // Read when the write runs: the writes before it changed what the file holds.
        const expected = force ? null : (store.get(fileGameTextsAtom)[id] ?? null);
        const written = await commands.writeGame(target.path, target.n, text, expected);
        if (written.status === "error" && written.error.startsWith(NOT_SAVED))
          store.set(refusedSavesAtom, (refused) => ({ ...refused, [id]: written.error }));
        unwrapResult(written);
        noteFileGame(id, text, store);
        markCleanIfWritten(id, target, game, store);
      }),
    `write ${id} ${target.n}${force ? " forced" : ""}`,
  );
}

// Games read with moves that could not be played: until the user confirms, such a game is
// not written over its file, which still holds those moves.

function warnSkipped(first: SkippedMove, count: number) {
  notifications.show({
    title: "Unreadable moves",
    message:
      `${count === 1 ? "A move" : `${count} moves`} of this game cannot be played, the first ` +
      `${skippedMoveLabel(first)} (illegal or ambiguous), and ${count === 1 ? "is" : "are"} left out. ` +
      "The game is not saved automatically; saving it writes it without them.",
    color: "yellow",
    autoClose: false,
  });
}

/** Holds back the saves of a tab whose game was read with skipped moves, and warns; a game
 * without any releases the hold. */
export function holdSaves(id: string, skipped: readonly SkippedMove[], store: Store = getDefaultStore()) {
  store.set(heldSavesAtom, (held) => {
    const rest = Object.fromEntries(Object.entries(held).filter(([tab]) => tab !== id));
    return skipped.length > 0 ? { ...rest, [id]: skippedMoveLabel(skipped[0]) } : rest;
  });
  if (skipped.length > 0) warnSkipped(skipped[0], skipped.length);
}

/** True when the tab's game may be written: no hold, or the user agrees to drop the moves. */
async function confirmHeld(id: string, store: Store): Promise<boolean> {
  const first = store.get(heldSavesAtom)[id];
  if (!first) return true;
  const yes = await askYesNo(
    `Moves of this game could not be played (the first: ${first}). Saving writes the game ` +
      "without them. Save anyway?",
    "Unreadable moves",
  ).catch(() => false);
  if (yes) holdSaves(id, [], store);
  return yes;
}

const fileRecord = (path: string, numGames: number): FileRecord => ({
  type: "file",
  name: path,
  path,
  numGames,
  metadata: { type: "game", tags: [] },
  lastModified: Math.floor(Date.now() / 1000),
});

/** A game of a tab without a file goes to a file chosen in the save dialog: after its last
 * game when the file exists, so that no game already in it is lost. */
async function saveToNewFile(id: string, game: GameTree, store: Store): Promise<boolean> {
  const { documentDir } = await loadDirs();
  const chosen = await chooseSavePath([{ name: "PGN", extensions: ["pgn"] }], documentDir);
  if (!chosen) return false;
  const path = chosen.endsWith(".pgn") ? chosen : `${chosen}.pgn`;
  return fileQueue(path).add(() =>
    shown(async () => {
      const exists = unwrapResult(await commands.fileExists(path));
      const n = exists ? unwrapResult(await commands.countPgnGames(path)) : 0;
      const text = fileText(game);
      unwrapResult(await commands.writeGame(path, n, text, null));
      // Linked only once written: a file that cannot be written is not the tab's file.
      updateTab(id, (tab) => ({ ...tab, file: fileRecord(path, n + 1), gameNumber: n }), store);
      noteFileGame(id, text, store);
      markCleanIfWritten(id, { path, n }, game, store);
    }),
  );
}

/** Writes the tab's game to its file, or to a file chosen in the save dialog; true once
 * written. A failure is shown and leaves the game unsaved. */
export async function saveTabToFile(id: string, store: Store = getDefaultStore()): Promise<boolean> {
  const tab = tabOf(id, store);
  if (!tab) return false;
  const game = gameFields(treeStoreOf(id).getState());
  if (!(await confirmHeld(id, store))) return false;
  if (!tab.file) return saveToNewFile(id, game, store);
  const { go, force } = await confirmRefused(id, store);
  if (!go) return false;
  return queueWrite(id, { path: tab.file.path, n: tab.gameNumber ?? 0 }, game, store, force);
}

/** Saves the tab's game whenever an edit leaves it dirty, while the tab has a file, the
 * setting "auto-save" is on, the game holds no skipped moves and no save of it was refused.
 * Returns the unsubscriber. */
export function watchAutoSave(id: string, tree: TreeStore, store: Store = getDefaultStore()): () => void {
  return tree.subscribe((state, prev) => {
    if (!state.dirty) return;
    // Still dirty and the game unchanged: only a view (position, report) moved.
    if (prev.dirty && state.root === prev.root && state.headers === prev.headers) return;
    if (!store.get(autoSaveAtom) || store.get(heldSavesAtom)[id] || store.get(refusedSavesAtom)[id]) return;
    const tab = tabOf(id, store);
    if (!tab?.file) return;
    void queueWrite(id, { path: tab.file.path, n: tab.gameNumber ?? 0 }, gameFields(state), store);
  });
}

// The unsaved-changes question: one at a time, for the tab whose game would be dropped.

export type UnsavedRequest = { tab: string; proceed: () => unknown };
export const unsavedRequestAtom = atom<UnsavedRequest | null>(null);

/** Asks before the tab's unsaved game is dropped; `proceed` runs after "Close Without Saving",
 * or after "Save and Close" once the save succeeded. Dismissing the question drops it. */
export function askBeforeDropping(tab: string, proceed: () => unknown, store: Store = getDefaultStore()) {
  store.set(unsavedRequestAtom, { tab, proceed });
}

/** Reads game `k` of the file into the tab; runs inside the file's queue. */
async function readGameInto(id: string, path: string, k: number, store: Store) {
  const [text] = unwrapResult(await commands.readGames(path, k, k));
  if (text === undefined) unwrapResult({ status: "error", error: `${path} holds no game ${k + 1}` });
  const { tree, skipped } = await readPgn(text);
  treeStoreOf(id).getState().setState(tree);
  updateTab(id, (tab) => ({ ...tab, gameNumber: k }), store);
  noteFileGame(id, text, store);
  store.set(missingMovesAtom, (missing) => ({ ...missing, [id]: null }));
  holdSaves(id, skipped, store);
}

/** Loads game `k` of the tab's file; an unsaved game is asked about first, unless forced. */
export async function loadGame(id: string, k: number, force = false, store: Store = getDefaultStore()) {
  const tab = tabOf(id, store);
  if (!tab?.file) return false;
  if (!force && treeStoreOf(id).getState().dirty) {
    askBeforeDropping(id, () => loadGame(id, k, true, store), store);
    return false;
  }
  const path = tab.file.path;
  return fileQueue(path).add(() => shown(() => readGameInto(id, path, k, store)));
}

async function appendEmptyGame(id: string, path: string, store: Store) {
  return fileQueue(path).add(() =>
    shown(async () => {
      // Counted afresh: the file may have changed since the tab last counted it.
      const count = unwrapResult(await commands.countPgnGames(path));
      updateTab(
        id,
        (tab) => ({ ...tab, gameNumber: count, file: tab.file && { ...tab.file, numGames: count + 1 } }),
        store,
      );
      treeStoreOf(id).getState().reset();
      holdSaves(id, [], store);
      noteFileGame(id, "", store); // no such game yet
      const text = `${emptyGamePgn()}\n\n`;
      unwrapResult(await commands.writeTextFile(path, `\n\n${text}`, true));
      noteFileGame(id, text, store);
    }),
  );
}

/** Adds an empty game at the end of the tab's file and shows it; an unsaved game is asked
 * about first. */
export async function addGame(id: string, store: Store = getDefaultStore()) {
  const path = tabOf(id, store)?.file?.path;
  if (!path) return false;
  if (treeStoreOf(id).getState().dirty) {
    askBeforeDropping(id, () => appendEmptyGame(id, path, store), store);
    return false;
  }
  return appendEmptyGame(id, path, store);
}

/** Deletes game `k` of a PGN file. Every tab on that file keeps its own game: one after it
 * moves down by one, and a tab showing the deleted game shows the one now at its place, or
 * the last. */
export function deleteGameFromFile(path: string, k: number, store: Store = getDefaultStore()): Promise<boolean> {
  return fileQueue(path).add(() =>
    shown(async () => {
      unwrapResult(await commands.deleteGame(path, k));
      for (const tab of store.get(tabsAtom)) {
        if (tab.file?.path !== path) continue;
        const numGames = Math.max(0, tab.file.numGames - 1);
        const n = tab.gameNumber ?? 0;
        updateTab(
          tab.value,
          (t) => ({ ...t, file: t.file && { ...t.file, numGames }, gameNumber: n > k ? n - 1 : n }),
          store,
        );
        if (n !== k) continue;
        if (numGames === 0) {
          treeStoreOf(tab.value).getState().reset();
          holdSaves(tab.value, [], store);
          noteFileGame(tab.value, "", store);
        } else await readGameInto(tab.value, path, Math.min(k, numGames - 1), store);
      }
    }),
  );
}
