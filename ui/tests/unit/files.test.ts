// PGN file records against the real core and the test bridge's file plugin, on real folders.
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { getDefaultStore } from "jotai";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connectBridge } from "../../src/bridge";
import { emptyGamePgn } from "../../src/chess/pgn";
import { filterTree, sortTree } from "../../src/components/files/fileTree";
import { titleOf } from "../../src/components/files/GameList";
import {
  createFile,
  type DirectoryRecord,
  FILE_EXISTS,
  type FileKind,
  type FileRecord,
  type FileTreeRecord,
  listFolder,
  parseSidecar,
} from "../../src/state/files";
import { removeLinked, renameLinked } from "../../src/state/fileLinks";
import type { SortStatus, TabRecord } from "../../src/state/records";
import { tabsAtom } from "../../src/state/settings";
import { removePath } from "../../src/utils/fs";
import { type RunningBridge, startBridge } from "../support/bridge.mjs";

const game = (white: string, moves = "1. e4 e5 *") => `[Event "Club"]\n[White "${white}"]\n[Black "B"]\n\n${moves}\n\n`;

let bridge: RunningBridge;
let root: string;
beforeAll(async () => {
  bridge = await startBridge();
  connectBridge(bridge.url);
  root = join(bridge.home, "documents", "Velmora");
  mkdirSync(root, { recursive: true });
});
afterAll(() => bridge.stop());

/** A fresh folder under the files folder, filled with `files` (path -> text). */
function folder(name: string, files: Record<string, string> = {}) {
  const path = join(root, name);
  mkdirSync(path, { recursive: true });
  for (const [file, text] of Object.entries(files)) {
    mkdirSync(join(path, file, ".."), { recursive: true });
    writeFileSync(join(path, file), text);
  }
  return path;
}

/** The tree sorted by name (entries come in the folder's own order), without modification times. */
function shape(records: FileTreeRecord[]): unknown[] {
  return [...records]
    .sort((a, b) => a.name.localeCompare(b.name))
    .map((r) =>
      r.type === "directory"
        ? { dir: r.name, children: shape(r.children), ...(r.error ? { error: r.error } : {}) }
        : { file: r.name, games: r.numGames, kind: r.metadata.type, ...(r.error ? { error: r.error } : {}) },
    );
}

describe("parseSidecar", () => {
  it.each<[string, unknown]>([
    ['{"type":"repertoire","tags":[]}', { type: "repertoire", tags: [] }],
    ['{"type":"game","tags":["blitz",3]}', { type: "game", tags: ["blitz"] }],
    ['{"type":"opening-book","tags":[]}', { type: "other", tags: [] }],
    ['{"type":"puzzle"}', { type: "puzzle", tags: [] }],
    ["{}", { type: "other", tags: [] }],
    ['{"type":"game"', null],
    ["", null],
    ["[]", null],
    ["null", null],
    ['"game"', null],
  ])("reads %j as %j", (text, metadata) => expect(parseSidecar(text)).toEqual(metadata));
});

describe("listFolder", () => {
  it("lists the PGN files of the tree, marking only the damaged one, and never enters folder links", async () => {
    const outside = join(bridge.home, "elsewhere");
    mkdirSync(outside, { recursive: true });
    writeFileSync(join(outside, "secret.pgn"), game("Far"));
    const path = folder("tree", {
      "a.pgn": game("A1") + game("A2"),
      "a.info": '{"type":"game","tags":[]}',
      "b.txt": "not a game",
      "notes.info": '{"type":"game","tags":[]}',
      "sub/c.pgn": game("C"),
      "sub/d.pgn": game("D"),
      "sub/d.info": "{ damaged",
      "sub/e.pgn": game("E"),
      "sub/e.info": '{"type":"opening-book","tags":[]}',
    });
    mkdirSync(join(path, "empty"));
    symlinkSync(path, join(path, "sub", "loop"));
    symlinkSync(outside, join(path, "outside"));

    const listed = await listFolder(path);
    expect(listed.status).toBe("ok");
    const records = listed.status === "ok" ? listed.data : [];
    expect(shape(records)).toEqual([
      { file: "a", games: 2, kind: "game" },
      { dir: "empty", children: [] },
      {
        dir: "sub",
        children: [
          { file: "c", games: 1, kind: "other" },
          { file: "d", games: 1, kind: "other", error: expect.stringMatching(/^d\.info is damaged/) },
          { file: "e", games: 1, kind: "other" },
        ],
      },
    ]);
    // A missing sidecar is written; a damaged one is kept for the user to mend.
    expect(JSON.parse(readFileSync(join(path, "sub", "c.info"), "utf8"))).toEqual({ type: "other", tags: [] });
    expect(readFileSync(join(path, "sub", "d.info"), "utf8")).toBe("{ damaged");
    const a = records.find((r) => r.name === "a") as FileRecord;
    expect(a).toMatchObject({ type: "file", path: join(path, "a.pgn"), metadata: { type: "game", tags: [] } });
    expect(a.lastModified).toBeCloseTo(Date.now() / 1000, -2);
  });

  it("marks a sub-folder it cannot read and a file the core cannot count, and lists the rest", async () => {
    const path = folder("unreadable", { "good.pgn": game("G") });
    // Entries as the shell would give them for things that vanished in between.
    const listed = await listFolder(path, [
      { name: "good.pgn", isDirectory: false, isFile: true, isSymlink: false },
      { name: "gone", isDirectory: true, isFile: false, isSymlink: false },
      { name: "vanished.pgn", isDirectory: false, isFile: true, isSymlink: false },
    ]);
    expect(listed.status === "ok" && shape(listed.data)).toEqual([
      { dir: "gone", children: [], error: expect.stringMatching(/No such file/i) },
      { file: "good", games: 1, kind: "other" },
      { file: "vanished", games: 0, kind: "other", error: expect.stringMatching(/No such file/i) },
    ]);
    expect(existsSync(join(path, "vanished.info"))).toBe(false);
  });

  it("fails only when the folder itself cannot be read", async () => {
    const listed = await listFolder(join(root, "no-such-folder"));
    expect(listed).toMatchObject({ status: "error", error: expect.stringMatching(/No such file/i) });
  });
});

describe("createFile", () => {
  it("writes an empty game for an empty text, with its sidecar, and counts it", async () => {
    const path = folder("created");
    const before = Math.floor(Date.now() / 1000);
    const created = await createFile("Tactics", "puzzle", "  ", path);
    expect(created).toMatchObject({
      status: "ok",
      data: {
        type: "file",
        name: "Tactics",
        path: join(path, "Tactics.pgn"),
        numGames: 1,
        metadata: { type: "puzzle" },
      },
    });
    const record = (created as { data: FileRecord }).data;
    expect(record.lastModified).toBeGreaterThanOrEqual(before);
    expect(record.lastModified).toBeLessThanOrEqual(Math.ceil(Date.now() / 1000));
    expect(readFileSync(join(path, "Tactics.pgn"), "utf8")).toBe(emptyGamePgn());
    expect(JSON.parse(readFileSync(join(path, "Tactics.info"), "utf8"))).toEqual({ type: "puzzle", tags: [] });
  });

  it("counts the games of a pasted text", async () => {
    const path = folder("pasted");
    const created = await createFile("Club", "game", game("X") + game("Y") + game("Z"), path);
    expect(created).toMatchObject({ status: "ok", data: { numGames: 3 } });
  });

  it("refuses a taken name and an unsafe one, and changes nothing", async () => {
    const path = folder("refused", { "Old.pgn": game("Kept") });
    expect(await createFile("Old", "game", game("New"), path)).toEqual({ status: "error", error: FILE_EXISTS });
    expect(readFileSync(join(path, "Old.pgn"), "utf8")).toBe(game("Kept"));
    expect(existsSync(join(path, "Old.info"))).toBe(false);
    expect(await createFile("../escape", "game", "", path)).toMatchObject({
      status: "error",
      error: expect.any(String),
    });
    expect(existsSync(join(root, "escape.pgn"))).toBe(false);
  });

  it("gives the shell's failure when the folder cannot be written", async () => {
    // Below a regular file nothing can be created, even as root.
    const blocker = join(folder("blocked"), "plain");
    writeFileSync(blocker, "");
    const created = await createFile("Games", "game", "", blocker);
    expect(created).toMatchObject({ status: "error", error: expect.stringMatching(/Not a directory/i) });
  });
});

describe("removing a folder with everything in it", () => {
  it("removes a link to a folder, never what it names", async () => {
    const outside = folder("../kept-outside", { "keep.pgn": game("K") });
    const doomed = folder("doomed", { "x.pgn": game("X") });
    symlinkSync(outside, join(doomed, "link"));
    symlinkSync(outside, join(root, "top-link"));
    await removePath(doomed, true);
    await removePath(join(root, "top-link"), true);
    expect(existsSync(doomed)).toBe(false);
    expect(existsSync(join(root, "top-link"))).toBe(false);
    expect(readFileSync(join(outside, "keep.pgn"), "utf8")).toBe(game("K"));
  });
});

// The table's tree, without the core: records as listFolder gives them.
const file = (path: string, type: FileKind, lastModified: number): FileRecord => ({
  type: "file",
  name: path.slice(path.lastIndexOf("/") + 1, -".pgn".length),
  path,
  numGames: 1,
  metadata: { type, tags: [] },
  lastModified,
});
const dir = (path: string, children: FileTreeRecord[]): DirectoryRecord => ({
  type: "directory",
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  children,
});
/** Names by level: a folder as [name, children]. */
const names = (records: FileTreeRecord[]): unknown[] =>
  records.map((r) => (r.type === "directory" ? [r.name, names(r.children)] : r.name));

const tree: FileTreeRecord[] = [
  file("/f/Zebra.pgn", "game", 300),
  dir("/f/Openings", [
    file("/f/Openings/Caro-Kann.pgn", "repertoire", 100),
    file("/f/Openings/Élan.pgn", "game", 400),
    dir("/f/Openings/Old", [file("/f/Openings/Old/caro notes.pgn", "other", 50)]),
  ]),
  dir("/f/Empty", []),
  dir("/f/Openings2", [file("/f/Openings2/Tactics.pgn", "puzzle", 200)]),
  file("/f/apple.pgn", "tournament", 300),
];

describe("the file tree's filter", () => {
  it.each<[string, string, FileKind | null, unknown[]]>([
    ["nothing filtered", "", null, names(tree)],
    ["a fuzzy name, case and accents ignored", "elan", null, [["Openings", ["Élan"]]]],
    ["letters in order", "crkn", null, [["Openings", ["Caro-Kann"]]]],
    ["blanks in the search ignored", "caro  notes", null, [["Openings", [["Old", ["caro notes"]]]]]],
    // "/f/Openings" is part of "/f/Openings2/..." as text, but not as a path.
    ["a kind", "", "puzzle", [["Openings2", ["Tactics"]]]],
    ["a kind and a search together", "a", "game", ["Zebra", ["Openings", ["Élan"]]]],
    ["no match", "qqq", null, []],
  ])("%s", (_, search, kind, expected) => expect(names(filterTree(tree, search, kind))).toEqual(expected));
});

describe("the file tree's sort", () => {
  it.each<[SortStatus, unknown[]]>([
    [
      { columnAccessor: "name", direction: "asc" },
      [["Openings", [["Old", ["caro notes"]], "Caro-Kann", "Élan"]], ["Openings2", ["Tactics"]], "apple", "Zebra"],
    ],
    [
      { columnAccessor: "name", direction: "desc" },
      [["Openings2", ["Tactics"]], ["Openings", [["Old", ["caro notes"]], "Élan", "Caro-Kann"]], "Zebra", "apple"],
    ],
    // Equal times keep the name order; folders come first whatever their files' times.
    [
      { columnAccessor: "lastModified", direction: "desc" },
      [["Openings", [["Old", ["caro notes"]], "Élan", "Caro-Kann"]], ["Openings2", ["Tactics"]], "apple", "Zebra"],
    ],
    [
      { columnAccessor: "lastModified", direction: "asc" },
      [["Openings", [["Old", ["caro notes"]], "Caro-Kann", "Élan"]], ["Openings2", ["Tactics"]], "apple", "Zebra"],
    ],
  ])("%j, folders first, empty folders dropped", (sort, expected) =>
    expect(names(sortTree(tree, sort))).toEqual(expected),
  );

  it("drops a folder left empty by the filter, and one holding only empty folders", () => {
    const nested = [dir("/g/a", [dir("/g/a/b", [])]), file("/g/x.pgn", "game", 1)];
    expect(names(sortTree(nested, { columnAccessor: "name", direction: "asc" }))).toEqual(["x"]);
  });
});

describe("renaming and removing with linked tabs", () => {
  const store = getDefaultStore();
  const linkedTab = (value: string, path: string, gameNumber = 0): TabRecord => ({
    name: value,
    value,
    type: "analysis",
    gameNumber,
    file: { ...file(path, "game", 1), name: path.slice(path.lastIndexOf("/") + 1, -".pgn".length) },
  });
  const linked = () => Object.fromEntries(store.get(tabsAtom).map((t) => [t.value, t.file?.path ?? null]));

  it("moves the tabs of a renamed file or folder, not those of a folder whose name merely begins the same", async () => {
    const base = folder("links", { "Open/a.pgn": game("A"), "Open/a.info": "{}", "Openings/b.pgn": game("B") });
    store.set(tabsAtom, [
      linkedTab("aaaa0001", join(base, "Open", "a.pgn")),
      linkedTab("aaaa0002", join(base, "Openings", "b.pgn")),
    ]);
    await renameLinked(join(base, "Open", "a.pgn"), join(base, "Open", "c.pgn"));
    expect(readdirSync(join(base, "Open")).sort()).toEqual(["c.info", "c.pgn"]);
    expect(store.get(tabsAtom)[0].file).toMatchObject({ path: join(base, "Open", "c.pgn"), name: "c" });
    await renameLinked(join(base, "Open"), join(base, "Closed"));
    expect(linked()).toEqual({
      aaaa0001: join(base, "Closed", "c.pgn"),
      aaaa0002: join(base, "Openings", "b.pgn"),
    });
  });

  it("unlinks the tabs of removed files, even when the removal fails halfway", async () => {
    const base = folder("removals", { "keep/k.pgn": game("K"), "gone/g.pgn": game("G"), "x.pgn": game("X") });
    store.set(tabsAtom, [
      linkedTab("bbbb0001", join(base, "gone", "g.pgn")),
      linkedTab("bbbb0002", join(base, "keep", "k.pgn")),
      linkedTab("bbbb0003", join(base, "x.pgn")),
    ]);
    await removeLinked(join(base, "gone"), true);
    await removeLinked(join(base, "x.pgn"), false);
    expect(linked()).toEqual({ bbbb0001: null, bbbb0002: join(base, "keep", "k.pgn"), bbbb0003: null });
    expect(store.get(tabsAtom)[0].gameNumber).toBeNull();
    // A folder that is not empty cannot be removed alone: nothing is gone, nothing unlinked.
    await expect(removeLinked(join(base, "keep"), false)).rejects.toThrow(/not empty/i);
    expect(linked().bbbb0002).toBe(join(base, "keep", "k.pgn"));
  });
});

describe("a game's title in the game list", () => {
  it.each<[string, string]>([
    ['[Event "Club"]\n[White "Alder"]\n[Black "Birch"]\n\n1. e4 *', "Alder - Birch"],
    ['[White "O\\"Neil"]\n[Black "Back\\\\slash"]\n\n*', 'O"Neil - Back\\slash'],
    ['[Event "Open"]\n[White "?"]\n[Black "?"]\n\n1. d4 *', "Open"],
    // Tags written in the move text are not the game's.
    ['[Event "Real"]\n\n1. e4 {[White "Fake"]} *', "Real"],
    ["1. e4 e5 *", "Unknown"],
  ])("%j is %j", (text, title) => expect(titleOf(text)).toBe(title));
});
