// PGN file records against the real core and the test bridge's file plugin, on real folders.
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connectBridge } from "../../src/bridge";
import { emptyGamePgn } from "../../src/chess/pgn";
import {
  createFile,
  FILE_EXISTS,
  type FileRecord,
  type FileTreeRecord,
  listFolder,
  parseSidecar,
} from "../../src/state/files";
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
