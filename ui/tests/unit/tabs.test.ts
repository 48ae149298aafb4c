import { createStore } from "jotai";
import { beforeEach, describe, expect, it } from "vitest";
import type { TabRecord, TabType } from "../../src/state/records";
import { activeTabAtom, newTabId, tabsAtom } from "../../src/state/settings";
import {
  currentBoardPanelAtom,
  cycled,
  duplicateTab,
  moved,
  renameTab,
  tabAt,
  withoutTab,
  withTab,
} from "../../src/state/tabs";

const tab = (value: string, type: TabType = "analysis"): TabRecord => ({ name: value, value, type });
const ids = (tabs: TabRecord[]) => tabs.map((t) => t.value);
const [a, b, c] = ["0000000a", "0000000b", "0000000c"].map((v) => tab(v));

beforeEach(() => sessionStorage.clear());

describe("creating a tab", () => {
  it.each<[string, TabRecord[], TabRecord, string[]]>([
    ["an empty list", [], a, [a.value]],
    ["a lone new tab, replaced", [tab("0000000e", "new")], a, [a.value]],
    [
      "a lone new tab and a new one, appended",
      [tab("0000000e", "new")],
      tab("0000000f", "new"),
      ["0000000e", "0000000f"],
    ],
    ["an analysis tab, appended", [b], a, [b.value, a.value]],
    ["two tabs, appended", [b, c], a, [b.value, c.value, a.value]],
  ])("into %s", (_, tabs, added, expected) => {
    expect(ids(withTab(tabs, added))).toEqual(expected);
  });
});

describe("closing a tab", () => {
  it.each<[string, string | null, string, string[], string | null]>([
    ["the active last of three", c.value, c.value, [a.value, b.value], b.value],
    ["the active first of three", a.value, a.value, [b.value, c.value], b.value],
    ["the active middle of three", b.value, b.value, [a.value, c.value], c.value],
    ["an inactive tab", a.value, c.value, [a.value, b.value], a.value],
  ])("%s", (_, active, closed, left, nowActive) => {
    const next = withoutTab({ tabs: [a, b, c], active }, closed);
    expect(ids(next.tabs)).toEqual(left);
    expect(next.active).toBe(nowActive);
  });

  it("leaves no tab active after the only one", () => {
    expect(withoutTab({ tabs: [a], active: a.value }, a.value)).toEqual({ tabs: [], active: null });
  });
});

describe("switching", () => {
  it.each<[number, number, string]>([
    [2, 0, a.value],
    [2, 1, b.value],
    [2, 4, b.value],
    [2, Number.MAX_SAFE_INTEGER, b.value],
    [3, 2, c.value],
  ])("of %i tabs, index %i activates %s", (count, index, expected) => {
    expect(tabAt([a, b, c].slice(0, count), index)).toBe(expected);
  });

  it.each<[string, 1 | -1, string]>([
    [a.value, 1, b.value],
    [c.value, 1, a.value],
    [a.value, -1, c.value],
    [b.value, -1, a.value],
  ])("cycling from %s by %i reaches %s", (from, step, to) => {
    expect(cycled([a, b, c], from, step)).toBe(to);
  });

  it("moves a dragged tab to its drop place", () => {
    expect(ids(moved([a, b, c], 0, 2))).toEqual([b.value, c.value, a.value]);
    expect(ids(moved([a, b, c], 2, 0))).toEqual([c.value, a.value, b.value]);
  });
});

describe("the tab operations on a store", () => {
  it("duplicates a tab with its stored game, unlinked from its file, and activates the copy", () => {
    const store = createStore();
    const file = {
      type: "file" as const,
      name: "g",
      path: "/g.pgn",
      numGames: 2,
      metadata: { type: "game", tags: [] },
      lastModified: 1,
    };
    store.set(tabsAtom, [{ ...a, file, gameNumber: 1 }]);
    sessionStorage.setItem(a.value, '{"version":0,"state":{"dirty":true}}');
    duplicateTab(a.value, store);
    const [, copy] = store.get(tabsAtom);
    expect(copy).toEqual({ name: a.name, value: copy.value, type: "analysis" });
    expect(copy.value).not.toBe(a.value);
    expect(sessionStorage.getItem(copy.value)).toBe('{"version":0,"state":{"dirty":true}}');
    expect(store.get(activeTabAtom)).toBe(copy.value);
    renameTab(copy.value, "Copy", store);
    expect(store.get(tabsAtom).map((t) => t.name)).toEqual([a.name, "Copy"]);
  });

  it("draws a new id while one is taken by an open tab or by a closed tab's stored game", () => {
    const taken = Array.from({ length: 20 }, () => newTabId());
    for (const id of taken) sessionStorage.setItem(id, "{}");
    for (let i = 0; i < 200; i++) {
      const id = newTabId([a]);
      expect(id).toMatch(/^[0-9a-f]{8}$/);
      expect(sessionStorage.getItem(id)).toBeNull();
      expect(id).not.toBe(a.value);
    }
  });

  it("keeps per-tab values apart and fails without an active tab", () => {
    const store = createStore();
    store.set(activeTabAtom, a.value);
    expect(store.get(currentBoardPanelAtom)).toBe("info");
    store.set(currentBoardPanelAtom, "database");
    store.set(activeTabAtom, b.value);
    expect(store.get(currentBoardPanelAtom)).toBe("info");
    store.set(activeTabAtom, a.value);
    expect(store.get(currentBoardPanelAtom)).toBe("database");
    store.set(activeTabAtom, null);
    expect(() => store.get(currentBoardPanelAtom)).toThrow("No tab selected");
  });
});
