// A tab's game in its PGN file, against the real core: the write queue, saving into a new or
// an existing file, deleting and adding games, and the hold on games read with skipped moves.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { getDefaultStore } from "jotai";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { commands } from "../../src/bindings";
import { connectBridge } from "../../src/bridge";
import {
  addGame,
  deleteGameFromFile,
  loadGame,
  saveTabToFile,
  unsavedRequestAtom,
  watchAutoSave,
} from "../../src/state/gameFiles";
import { mainlineNodes } from "../../src/chess/tree";
import { treeStoreOf } from "../../src/state/gameStore";
import type { FileRecord } from "../../src/state/records";
import { autoSaveAtom, refusedSavesAtom, tabsAtom } from "../../src/state/settings";
import { createTab } from "../../src/state/tabs";
import { eventually, startBridge, type RunningBridge } from "../support/bridge.mjs";

const store = getDefaultStore();
const game = (white: string, moves: string) =>
  `[Event "Club"]\n[White "${white}"]\n[Black "Black"]\n[Result "*"]\n\n${moves} *\n\n`;
const GAMES = ["Alder", "Birch", "Cedar", "Dogwood"].map((name) => game(name, "1. e4 e5 2. Nf3"));

let bridge: RunningBridge;
let folder: string;
let files = 0;
beforeAll(async () => {
  bridge = await startBridge();
  connectBridge(bridge.url);
  folder = join(bridge.home, "games");
  mkdirSync(folder);
});
afterAll(async () => {
  await bridge.stop();
});
beforeEach(() => {
  store.set(autoSaveAtom, true);
  store.set(unsavedRequestAtom, null);
});

function pgnFile(texts: string[]): string {
  const path = join(folder, `file${++files}.pgn`);
  writeFileSync(path, texts.join(""));
  return path;
}

const record = (path: string, numGames: number): FileRecord => ({
  type: "file",
  name: path,
  path,
  numGames,
  metadata: { type: "game", tags: [] },
  lastModified: 0,
});

async function openGame(path: string, n: number, numGames = GAMES.length) {
  const read = await commands.readGames(path, n, n);
  if (read.status !== "ok") throw new Error(read.error);
  const id = await createTab({ type: "analysis", pgn: read.data[0], file: record(path, numGames), gameNumber: n });
  return { id, tree: treeStoreOf(id) };
}

const tabOf = (id: string) => store.get(tabsAtom).find((t) => t.value === id)!;
const whites = (path: string) => [...readFileSync(path, "utf8").matchAll(/\[White "([^"]*)"\]/g)].map((m) => m[1]);
const writes = async () => (await bridge.calls()).filter((c) => c.command === "write_game");

describe("saving a file's game", () => {
  it("writes rapid edits one at a time, in order, ending with the latest state", async () => {
    const path = pgnFile(GAMES);
    const { id, tree } = await openGame(path, 1);
    const stop = watchAutoSave(id, tree);
    await bridge.clearCalls();
    for (let i = 1; i <= 20; i++) tree.getState().setComment(`note ${i}`);
    await eventually(() => !tree.getState().dirty);
    // Edits made while a write runs wait as one: the newest state replaces the older ones.
    const made = await writes();
    expect(made).toHaveLength(2);
    expect(made[1].start).toBeGreaterThanOrEqual(made[0].end!);
    expect(readFileSync(path, "utf8")).toContain("{note 20}");
    expect(whites(path)).toEqual(["Alder", "Birch", "Cedar", "Dogwood"]);

    // Engine scores and moving around are no edits: nothing is written.
    await bridge.clearCalls();
    tree.getState().setScore({ value: { type: "cp", value: 31 }, wdl: null });
    tree.getState().goToMove([0, 0]);
    expect(tree.getState().dirty).toBe(false);
    expect(await saveTabToFile(id)).toBe(true);
    expect(await writes()).toHaveLength(1);
    stop();
  });

  it("appends a new tab's game to an existing file chosen in the save dialog, never over game 0", async () => {
    const path = pgnFile(GAMES.slice(0, 2));
    const id = await createTab({ type: "analysis", pgn: game("Elm", "1. d4 d5") });
    treeStoreOf(id).getState().setComment("fresh");
    await bridge.queueDialog("save", path.replace(/\.pgn$/, ""));
    expect(await saveTabToFile(id)).toBe(true);
    expect(whites(path)).toEqual(["Alder", "Birch", "Elm"]);
    expect(tabOf(id)).toMatchObject({ gameNumber: 2, file: { path, numGames: 3 } });
    expect(treeStoreOf(id).getState().dirty).toBe(false);
  });

  it("keeps a game that cannot be written dirty and unlinked", async () => {
    const plain = join(folder, "plain.txt");
    writeFileSync(plain, "not a folder");
    const id = await createTab({ type: "analysis", pgn: game("Fir", "1. c4") });
    treeStoreOf(id).getState().setComment("kept");
    await bridge.queueDialog("save", join(plain, "game.pgn"));
    expect(await saveTabToFile(id)).toBe(false);
    expect(treeStoreOf(id).getState().dirty).toBe(true);
    expect(tabOf(id).file).toBeUndefined();
  });
});

describe("games added to and deleted from a file", () => {
  it("keeps each tab on its own game when a game before it is deleted, and saves there", async () => {
    const path = pgnFile(GAMES);
    const { id, tree } = await openGame(path, 2);
    const shown = await openGame(path, 1);
    expect(await deleteGameFromFile(path, 1)).toBe(true);
    expect(tabOf(id)).toMatchObject({ gameNumber: 1, file: { numGames: 3 } });
    // The tab that showed the deleted game shows the one now at its place.
    expect(tabOf(shown.id).gameNumber).toBe(1);
    expect(shown.tree.getState().headers.white).toBe("Cedar");

    tree.getState().setComment("after the delete");
    expect(await saveTabToFile(id)).toBe(true);
    expect(whites(path)).toEqual(["Alder", "Cedar", "Dogwood"]);
    const [, second] = readFileSync(path, "utf8").split(/\n(?=\[Event)/);
    expect(second).toContain("{after the delete}");

    // Deleting the last game on show shows the new last one.
    const last = await openGame(path, 2, 3);
    expect(await deleteGameFromFile(path, 2)).toBe(true);
    expect(tabOf(last.id).gameNumber).toBe(1);
    expect(last.tree.getState().headers.white).toBe("Cedar");
  });

  it("numbers an added game from a fresh count, and asks first about unsaved changes", async () => {
    const path = pgnFile(GAMES.slice(0, 2));
    const { id, tree } = await openGame(path, 0, 2);
    // The file grew behind the tab's back.
    writeFileSync(path, readFileSync(path, "utf8") + GAMES[2]);
    tree.getState().setComment("unsaved");
    expect(await addGame(id)).toBe(false);
    expect(store.get(unsavedRequestAtom)?.tab).toBe(id);
    await store.get(unsavedRequestAtom)!.proceed();
    expect(tabOf(id)).toMatchObject({ gameNumber: 3, file: { numGames: 4 } });
    expect(tree.getState().root.children).toEqual([]);
    expect(await commands.countPgnGames(path)).toEqual({ status: "ok", data: 4 });
  });

  it("loads nothing while the unsaved-changes question is open or dismissed", async () => {
    const path = pgnFile(GAMES);
    const { id, tree } = await openGame(path, 0);
    tree.getState().setComment("unsaved");
    await bridge.clearCalls();
    expect(await loadGame(id, 3)).toBe(false);
    store.set(unsavedRequestAtom, null);
    expect((await bridge.calls()).filter((c) => c.command === "read_games")).toEqual([]);
    expect(tabOf(id).gameNumber).toBe(0);
    expect(tree.getState().headers.white).toBe("Alder");
  });
});

describe("a game whose file holds empty lines or changed since it was read", () => {
  const annotated = readFileSync("../tests/fixtures/pgn/blank_lines/example.pgn", "utf8");

  it("is shown whole and saved whole", async () => {
    const path = pgnFile([GAMES[0], annotated + "\n", GAMES[2]]);
    expect(await commands.countPgnGames(path)).toEqual({ status: "ok", data: 3 });
    const { id, tree } = await openGame(path, 1, 3);
    expect(mainlineNodes(tree.getState().root).length).toBe(7);
    const stop = watchAutoSave(id, tree);
    tree.getState().goToMove([0]);
    tree.getState().setComment("saved whole");
    await eventually(() => !tree.getState().dirty);
    const text = readFileSync(path, "utf8");
    for (const part of ["{An opening comment on its own line.}", "(3. Bc4 {the other bishop})", "a6", "saved whole"])
      expect(text).toContain(part);
    expect(whites(path)).toEqual(["Alder", "?", "Cedar"]);
    // Saved again: what it wrote is what the next save replaces.
    tree.getState().setComment("and again");
    await eventually(() => !tree.getState().dirty);
    expect(readFileSync(path, "utf8")).toContain("and again");
    stop();
  });

  it("is not saved over the file's game once that changed, until the user agrees", async () => {
    const path = pgnFile(GAMES);
    const { id, tree } = await openGame(path, 1);
    const stop = watchAutoSave(id, tree);
    // Another program adds a move to the tab's game.
    const changed = GAMES.map((text, i) => (i === 1 ? text.replace("2. Nf3", "2. Nf3 Nc6") : text)).join("");
    writeFileSync(path, changed);
    await bridge.clearCalls();
    tree.getState().setComment("edited here");
    await eventually(async () => (await writes()).length === 1 && store.get(refusedSavesAtom)[id] !== undefined);
    expect((await writes())[0].error).toMatch(/^Not saved:/);
    expect(store.get(refusedSavesAtom)[id]).toBe(
      `Not saved: game 2 of ${path} has changed in the file since it was read`,
    );
    // Held: later edits write nothing, and the file keeps the other program's move.
    tree.getState().setComment("edited again");
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(await writes()).toHaveLength(1);
    expect(readFileSync(path, "utf8")).toBe(changed);

    await bridge.queueDialog("ask", false);
    expect(await saveTabToFile(id)).toBe(false);
    expect(readFileSync(path, "utf8")).toBe(changed);
    await bridge.queueDialog("ask", true);
    expect(await saveTabToFile(id)).toBe(true);
    expect(readFileSync(path, "utf8")).toContain("{edited again}");
    expect(whites(path)).toEqual(["Alder", "Birch", "Cedar", "Dogwood"]);
    // Agreed once: automatic saves go on.
    tree.getState().setComment("later");
    await eventually(() => !tree.getState().dirty);
    expect(readFileSync(path, "utf8")).toContain("{later}");
    stop();
  });
});

describe("a game read with skipped moves", () => {
  it("is not written over its file until the user confirms", async () => {
    const path = pgnFile([GAMES[0], game("Hazel", "1. e4 e5 2. Ke3 Nc6"), GAMES[2]]);
    const { id, tree } = await openGame(path, 1, 3);
    const stop = watchAutoSave(id, tree);
    await bridge.clearCalls();
    tree.getState().setComment("edited");
    await bridge.queueDialog("ask", false);
    expect(await saveTabToFile(id)).toBe(false);
    expect(await writes()).toEqual([]);
    expect(readFileSync(path, "utf8")).toContain("2. Ke3");

    await bridge.queueDialog("ask", true);
    expect(await saveTabToFile(id)).toBe(true);
    expect(readFileSync(path, "utf8")).not.toContain("Ke3");
    // Confirmed once: later edits are saved automatically.
    tree.getState().setComment("edited again");
    await eventually(() => !tree.getState().dirty);
    expect(readFileSync(path, "utf8")).toContain("{edited again}");
    stop();
  });
});
