// The settings store over the browser's storages; warnings go to the real core's log.
import { createStore } from "jotai";
import { RESET } from "jotai/utils";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { connectBridge } from "../../src/bridge";
import {
  compactLinesCountAtom,
  compactRefreshIntervalAtom,
  enginesAtom,
  fontSizeAtom,
  keybindsAtom,
  lichessAllOptionsAtom,
  pieceSetAtom,
  type SettingAtom,
  tabsAtom,
  windowsStateAtom,
} from "../../src/state/settings";
import { eventually, type RunningBridge, startBridge } from "../support/bridge.mjs";

let bridge: RunningBridge;
beforeAll(async () => {
  bridge = await startBridge();
  connectBridge(bridge.url);
});
afterAll(() => bridge.stop());
beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

/** Reads a setting the way a view does: the first subscriber makes it read its storage. */
function use<T>(setting: SettingAtom<T>) {
  const store = createStore();
  const stop = store.sub(setting, () => {});
  return { get: () => store.get(setting), set: (v: T | typeof RESET) => store.set(setting, v), stop, store };
}

describe("defaults and JSON storage", () => {
  it("reads every default on a fresh profile and writes nothing", () => {
    expect(use(pieceSetAtom).get()).toBe("staunty");
    expect(use(fontSizeAtom).get()).toBe(100);
    expect(use(enginesAtom).get()).toEqual([]);
    const tabs = use(tabsAtom).get();
    expect(tabs).toHaveLength(1);
    expect(tabs[0]).toMatchObject({ name: "New Tab", type: "new" });
    expect(tabs[0].value).toMatch(/^[0-9a-f]{8}$/);
    expect(localStorage.length).toBe(0);
  });

  it("stores a text setting as JSON text with its quotation marks", () => {
    use(pieceSetAtom).set("alpha");
    expect(localStorage.getItem("piece-set")).toBe('"alpha"');
    expect(use(pieceSetAtom).get()).toBe("alpha");
  });

  it("reads unreadable JSON as the default and leaves the text alone", () => {
    localStorage.setItem("font-size", "{not json");
    expect(use(fontSizeAtom).get()).toBe(100);
    expect(localStorage.getItem("font-size")).toBe("{not json");
  });

  it("resetting removes the key and returns the default", () => {
    const setting = use(pieceSetAtom);
    setting.set("merida");
    setting.set(RESET);
    expect(localStorage.getItem("piece-set")).toBeNull();
    expect(setting.get()).toBe("staunty");
  });
});

describe("validated storage", () => {
  it("replaces a stored text that is not a tab list, with a warning in the log", async () => {
    sessionStorage.setItem("tabs", '"not a tab list"');
    const tabs = use(tabsAtom).get();
    expect(tabs).toHaveLength(1);
    expect(tabs[0]).toMatchObject({ name: "New Tab", type: "new" });
    expect(JSON.parse(sessionStorage.getItem("tabs")!)).toEqual(tabs);
    await eventually(() => bridge.logText().includes('Invalid value for tabs: "not a tab list"'));
  });

  it("keeps a stored list of good tabs", () => {
    const stored = [
      { name: "Game", value: "0a1b2c3d", type: "analysis", gameNumber: 2 },
      { name: "New Tab", value: "ffff0000", type: "new" },
    ];
    sessionStorage.setItem("tabs", JSON.stringify(stored));
    expect(use(tabsAtom).get()).toEqual(stored);
  });

  it("refuses tab records of the wrong form", () => {
    for (const bad of [
      [{ name: "x", value: "XYZ", type: "new" }],
      [{ name: "x", value: "0a1b2c3d", type: "chess" }],
      [{ value: "0a1b2c3d", type: "new" }],
    ]) {
      sessionStorage.setItem("tabs", JSON.stringify(bad));
      expect(use(tabsAtom).get()[0].name).toBe("New Tab");
    }
  });

  it("writes the default back for a record that does not match its format", () => {
    localStorage.setItem("lichess-all-options", JSON.stringify({ ratings: "high" }));
    const value = use(lichessAllOptionsAtom).get();
    expect(value).toMatchObject({ color: "white", ratings: [1000, 1200, 1400, 1600, 1800, 2000, 2200, 2500] });
    expect(JSON.parse(localStorage.getItem("lichess-all-options")!)).toEqual(value);
  });
});

describe("lenient and merging storage", () => {
  it("drops the engine records that do not match and keeps the others", () => {
    const good = { type: "local", name: "Stockfish", path: "/usr/games/stockfish" };
    localStorage.setItem("engines", JSON.stringify([good, { type: "local", name: 3 }]));
    expect(use(enginesAtom).get()).toEqual([good]);
    localStorage.setItem("engines", JSON.stringify({ not: "a list" }));
    expect(use(enginesAtom).get()).toEqual([]);
  });

  it("fills the key bindings that a stored object lacks; stored entries win", () => {
    localStorage.setItem("keybinds", JSON.stringify({ NEW_TAB: { name: "New tab", keys: "ctrl+n" } }));
    const binds = use(keybindsAtom).get();
    expect(Object.keys(binds)).toHaveLength(35);
    expect(binds.NEW_TAB.keys).toBe("ctrl+n");
    expect(binds.CLOSE_TAB).toEqual({ name: "Close tab", keys: "ctrl+w" });
  });

  it.each<[string, string]>([
    ["not JSON", "{not json"],
    ["a list", "[1, 2]"],
    ["an entry without a text keys", JSON.stringify({ NEW_TAB: { name: "New tab" }, CLOSE_TAB: { keys: 5 } })],
    ["an entry that is not a record", JSON.stringify({ NEW_TAB: "ctrl+n" })],
  ])("reads the defaults for stored key bindings that are %s", (_, text) => {
    localStorage.setItem("keybinds", text);
    const binds = use(keybindsAtom).get();
    expect(binds.NEW_TAB).toEqual({ name: "New tab", keys: "ctrl+t" });
    expect(binds.CLOSE_TAB).toEqual({ name: "Close tab", keys: "ctrl+w" });
  });
});

describe("the tile arrangement", () => {
  const row = (first: unknown, second: unknown, extra = {}) => ({ direction: "row", first, second, ...extra });
  const column = { direction: "column", first: "topRight", second: "bottomRight" };
  it.each<[string, unknown, boolean]>([
    ["the three tiles, shrunk to 0%", { currentNode: row("left", column, { splitPercentage: 0 }) }, true],
    ["the tiles in another order", { currentNode: row(column, "left") }, true],
    ["a tile missing", { currentNode: row("left", "topRight") }, false],
    ["a tile twice", { currentNode: row("left", row("left", "bottomRight")) }, false],
    ["an unknown tile", { currentNode: row("left", row("topRight", "middle")) }, false],
    ["a bad direction", { currentNode: { ...row("left", column), direction: "diagonal" } }, false],
    ["a split beyond 100", { currentNode: row("left", column, { splitPercentage: 150 }) }, false],
    ["no tree", { currentNode: null }, false],
  ])("%s: kept %s", (_, stored, kept) => {
    localStorage.setItem("windowsState", JSON.stringify(stored));
    const value = use(windowsStateAtom).get();
    if (kept) expect(value).toEqual(stored);
    else expect(value.currentNode).toEqual(row("left", column));
  });
});

describe("clamped settings", () => {
  it("rounds and clamps wherever the value is read or written", () => {
    const cases: [SettingAtom<number>, string, number][] = [
      [compactLinesCountAtom, "9", 5],
      [compactLinesCountAtom, "0.4", 1],
      [compactLinesCountAtom, "2.6", 3],
      [compactRefreshIntervalAtom, "10", 1000],
      [compactRefreshIntervalAtom, "99999", 30000],
    ];
    for (const [setting, stored, expected] of cases) {
      localStorage.clear();
      localStorage.setItem(
        setting === compactLinesCountAtom ? "compact-mini-board-lines-count" : "compact-auto-refresh-interval-ms",
        stored,
      );
      expect(use(setting).get()).toBe(expected);
    }
    use(compactLinesCountAtom).set(12);
    expect(localStorage.getItem("compact-mini-board-lines-count")).toBe("5");
  });
});
