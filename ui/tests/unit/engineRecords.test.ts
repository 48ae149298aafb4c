// The engines page's rules: which options a record keeps, the lenient list, the route's
// selection, and where an install from the catalogue may write and what it may run.
import { describe, expect, it } from "vitest";
import type { EngineConfig } from "../../src/bindings";
import {
  allowedLink,
  enginesSearch,
  engineFromJson,
  installPlan,
  optionsAsText,
  withOption,
  withoutEngine,
  withRequiredOptions,
} from "../../src/state/engineRecords";
import type { EngineRecord, EngineSetting } from "../../src/state/records";
import { validEngine } from "../../src/state/validators";
import { fileSrc, imageSrc } from "../../src/utils/fileSrc";

const spin = (name: string, value: number) => ({
  type: "spin" as const,
  value: { name, default: value, min: 1, max: 1024 },
});
const config = (...options: EngineConfig["options"]): EngineConfig => ({ name: "Fish", options });
const kept: EngineSetting[] = [
  { name: "MultiPV", value: 1 },
  { name: "Threads", value: 4 },
  { name: "Hash", value: 16 },
  { name: "Contempt", value: 10 },
];

describe("engine options", () => {
  it.each<[string, string, EngineSetting["value"], EngineSetting["value"], EngineSetting[]]>([
    [
      "keeps Threads set back to its default",
      "Threads",
      1,
      1,
      [kept[0], { name: "Threads", value: 1 }, kept[2], kept[3]],
    ],
    ["drops another option set back to its default", "Contempt", 0, 0, kept.slice(0, 3)],
    ["updates an option in its place", "Contempt", 5, 0, [...kept.slice(0, 3), { name: "Contempt", value: 5 }]],
    ["appends a new one", "Ponder", true, false, [...kept, { name: "Ponder", value: true }]],
    ["stores nothing for a new option at its default", "Ponder", false, false, kept],
  ])("%s", (_, name, value, defaultValue, expected) => {
    expect(withOption(kept, name, value, defaultValue)).toEqual(expected);
  });

  it("gives an engine without Hash the other two at once, and then nothing more to save", () => {
    const noHash = config(spin("Threads", 1), spin("MultiPV", 1), {
      type: "check",
      value: { name: "Ponder", default: false },
    });
    const first = withRequiredOptions([{ name: "Ponder", value: true }], noHash);
    expect(first).toEqual([
      { name: "Ponder", value: true },
      { name: "MultiPV", value: 1 },
      { name: "Threads", value: 1 },
    ]);
    expect(withRequiredOptions(first!, noHash)).toBeNull();
  });

  it("sends values as text, an unset one as the empty text", () => {
    expect(
      optionsAsText([
        { name: "SyzygyPath", value: null },
        { name: "Ponder", value: false },
        { name: "Hash", value: 64 },
      ]),
    ).toEqual([
      { name: "SyzygyPath", value: "" },
      { name: "Ponder", value: "false" },
      { name: "Hash", value: "64" },
    ]);
  });
});

describe("engine records", () => {
  const localEngine = { type: "local", name: "Fish", version: "", path: "/e/fish", loaded: true };
  it.each<[string, unknown, boolean]>([
    ["a local engine", localEngine, true],
    ["a cloud engine", { type: "chessdb", name: "ChessDB", url: "https://www.chessdb.cn" }, true],
    ["one without a name", { type: "local", path: "/e/fish" }, false],
    ["a local one without a path", { type: "local", name: "Fish" }, false],
    ["a cloud one without an address", { type: "lichess", name: "Cloud" }, false],
    ["an unknown type", { type: "uci", name: "Fish", path: "/e/fish" }, false],
    ["a bad limit", { ...localEngine, go: { t: "Depth" } }, false],
    ["a setting of another kind", { ...localEngine, settings: [{ name: "Hash", value: [1] }] }, false],
    ["a rating as text", { ...localEngine, elo: "3000" }, false],
    [
      "a limit and settings",
      { ...localEngine, go: { t: "Time", c: 500 }, settings: [{ name: "A", value: null }] },
      true,
    ],
  ])("reads %s: %s", (_, record, ok) => {
    expect(validEngine(record) !== undefined).toBe(ok);
  });

  it("reads a record without a type as a local engine", () => {
    expect(validEngine({ name: "Old", path: "/e/old" })).toEqual({ name: "Old", path: "/e/old", type: "local" });
  });

  it("reads JSON text only when it is an engine record", () => {
    expect(engineFromJson("{ not json")).toBeNull();
    expect(engineFromJson('{"name": 3}')).toBeNull();
    expect(engineFromJson(JSON.stringify(localEngine))).toEqual(localEngine);
  });

  it("removes only the engine at the index, not its namesakes", () => {
    const list = [1, 2, 3].map((n) => ({ ...localEngine, version: String(n) })) as EngineRecord[];
    expect(withoutEngine(list, 1).map((e) => e.type === "local" && e.version)).toEqual(["1", "3"]);
  });

  it.each<[Record<string, unknown>, number | undefined]>([
    [{ selected: 2 }, 2],
    [{ selected: "0" }, 0],
    [{ selected: -1 }, undefined],
    [{ selected: 1.5 }, undefined],
    [{ selected: "two" }, undefined],
    [{}, undefined],
  ])("selects by %j", (search, selected) => {
    expect(enginesSearch(search).selected).toBe(selected);
  });
});

describe("install paths", () => {
  const folder = "/home/u/.local/share/org.tarvenel.app/engines";
  it("unpacks an archive into the engines folder and runs the entry's path inside it", () => {
    expect(
      installPlan({ downloadLink: "https://x.org/sf/sf-16.zip", path: "stockfish/sf-avx2" }, `${folder}/`),
    ).toEqual({
      ok: true,
      archive: true,
      target: folder,
      executable: `${folder}/stockfish/sf-avx2`,
    });
    expect(installPlan({ downloadLink: "https://x.org/bin/fish", path: "fish" }, folder)).toEqual({
      ok: true,
      archive: false,
      target: `${folder}/fish`,
      executable: `${folder}/fish`,
    });
  });

  it.each<[string, string, string, RegExp]>([
    ["a parent step", "https://x.org/a.zip", "../../bin/sh", /plain path/],
    ["a parent step inside", "https://x.org/a.zip", "sf/../../x", /plain path/],
    ["an absolute path", "https://x.org/a.zip", "/usr/bin/env", /plain path/],
    ["an empty part", "https://x.org/a.zip", "sf//x", /plain path/],
    ["a dot part", "https://x.org/a.zip", "./sf", /plain path/],
    ["no path", "https://x.org/a.zip", "", /plain path/],
    ["a backslash", "https://x.org/a.zip", "sf\\..\\..\\x", /plain path/],
    ["a plain http link", "http://x.org/a.zip", "sf", /secure/],
    ["another scheme", "file:///usr/games/stockfish", "stockfish", /secure/],
    ["no link", "stockfish", "stockfish", /secure/],
    ["a link ending in a folder", "https://x.org/engines/", "x", /no usable file/],
    ["a hidden file name", "https://x.org/.bashrc", ".bashrc", /no usable file/],
    ["a file that is not the one downloaded", "https://x.org/fish", "other", /does not name/],
  ])("refuses %s", (_, downloadLink, path, error) => {
    const plan = installPlan({ downloadLink, path }, folder);
    expect(plan.ok).toBe(false);
    expect(!plan.ok && plan.error).toMatch(error);
  });

  it("takes https links, and http ones only under the product site", () => {
    expect(allowedLink("https://x.org/a")).toBe(true);
    expect(allowedLink("http://tarvenel.org/a")).toBe(false);
  });
});

describe("engine images", () => {
  it("shows an address as it is and a local file by the address the shell serves it under", () => {
    expect(imageSrc("https://x.org/sf.png")).toBe("https://x.org/sf.png");
    expect(imageSrc("/home/u/my engines/sf#1.png")).toBe(fileSrc("/home/u/my engines/sf#1.png"));
    expect(imageSrc("/home/u/my engines/sf#1.png")).toMatch(/\/home\/u\/my%20engines\/sf%231\.png$/);
  });
});
