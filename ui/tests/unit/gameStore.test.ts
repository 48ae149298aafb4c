// The per-tab game store: moves, results, edits, analysis and the stored copy.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MoveAnalysis, UciScore } from "../../src/bindings";
import type { Score } from "../../src/chess/evaluation";
import { defaultTree, mainlineNodes, nodeAtPath } from "../../src/chess/tree";
import { createTreeStore, storedTreeText, storeTreeForTab, type TreeStore } from "../../src/state/gameStore";

const cp = (value: number): Score & UciScore => ({ value: { type: "cp", value }, wdl: null });
const sans = (store: TreeStore, path: number[] = []) =>
  nodeAtPath(store.getState().root, path).children.map((c) => c.san);

let plays: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  plays = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
});
afterEach(() => {
  vi.restoreAllMocks();
});

/** 1. e4 e5 (1... c5 2. Nf3) (1... e6) 2. Nf3, at the root, clean. */
function fixture(): TreeStore {
  const store = createTreeStore();
  const { makeMoves, goToMove, save } = store.getState();
  makeMoves({ payload: ["e4", "e5", "Nf3"] });
  goToMove([0]);
  makeMoves({ payload: ["c5", "Nf3"] });
  goToMove([0]);
  makeMoves({ payload: ["e6"] });
  goToMove([]);
  save();
  return store;
}

describe("playing moves", () => {
  it("sets the result only for the main line while it is open", () => {
    const mateLine = ["f3", "e5", "g4", "Qh4#"];
    const cases: [string, (store: TreeStore) => void, string][] = [
      ["mate on the main line", () => {}, "0-1"],
      [
        "mate in a variation",
        (s) => {
          s.getState().makeMoves({ payload: ["e4"] });
          s.getState().goToMove([]);
        },
        "*",
      ],
      ["a result already set", (s) => s.getState().setResult("1-0"), "1-0"],
    ];
    for (const [name, before, want] of cases) {
      const store = createTreeStore();
      before(store);
      store.getState().makeMoves({ payload: mateLine });
      expect(mainlineNodes(store.getState().root).length > 1, name).toBe(true);
      expect(store.getState().headers.result, name).toBe(want);
    }
    const stalemate = createTreeStore(undefined, defaultTree("7k/8/6K1/8/8/8/5Q2/8 w - - 0 1"));
    stalemate.getState().makeMove({ payload: "Qf7" });
    expect(stalemate.getState().headers.result).toBe("1/2-1/2");
    const repeated = createTreeStore();
    repeated.getState().makeMoves({ payload: ["Nf3", "Nf6", "Ng1", "Ng8", "Nf3", "Nf6", "Ng1"] });
    expect(repeated.getState().headers.result).toBe("*");
    repeated.getState().makeMove({ payload: "Ng8" });
    expect(repeated.getState().headers.result).toBe("1/2-1/2");
  });

  it("moves to an existing move without an edit, and puts a main-line move first", () => {
    const store = fixture();
    store.getState().goToMove([0]);
    store.getState().makeMove({ payload: "c5" });
    expect(store.getState()).toMatchObject({ position: [0, 1], dirty: false });
    store.getState().goToMove([0]);
    store.getState().makeMove({ payload: "d5", mainline: true });
    expect(sans(store, [0])).toEqual(["d5", "e5", "c5", "e6"]);
    expect(store.getState()).toMatchObject({ position: [0, 0], dirty: true });
    // The board hands castling over as king to g1.
    const castling = createTreeStore(undefined, defaultTree("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"));
    castling.getState().makeMove({ payload: { from: 4, to: 6 } });
    expect(sans(castling)).toEqual(["O-O"]);
  });

  it("stops a list at the first move that does not play and sounds once per 75 ms", () => {
    // A clock of our own: far after any sound of the tests before.
    let now = 1e12;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const store = createTreeStore();
    store.getState().makeMoves({ payload: ["e4", "e5"] });
    expect(plays).toHaveBeenCalledTimes(1);
    now += 80;
    store.getState().makeMoves({ payload: ["Nf3", "Ke6", "Nc6"] });
    expect(store.getState().position).toEqual([0, 0, 0]);
    store.getState().goToStart();
    store.getState().goToNext();
    store.getState().goToNext();
    expect(plays).toHaveBeenCalledTimes(2);
    now += 80;
    store.getState().goToNext();
    expect(plays).toHaveBeenCalledTimes(3);
  });
});

describe("editing", () => {
  it("deletes moves, and nothing at the root", () => {
    const store = fixture();
    store.getState().deleteMove([]);
    expect(store.getState().dirty).toBe(false);
    expect(sans(store)).toEqual(["e4"]);
    // Deleting a sibling before the current line keeps the current node.
    store.getState().goToMove([0, 2]);
    store.getState().deleteMove([0, 1]);
    expect(sans(store, [0])).toEqual(["e5", "e6"]);
    expect(store.getState()).toMatchObject({ position: [0, 1], dirty: true });
    store.getState().goToMove([0, 0, 0]);
    store.getState().deleteMove([0, 0]);
    expect(store.getState().position).toEqual([0]);
  });

  it("promotes a variation to the main line", () => {
    const store = fixture();
    store.getState().promoteToMainline([0, 1, 0]);
    expect(store.getState().position).toEqual([0, 0, 0]);
    expect(mainlineNodes(store.getState().root).map((n) => n.node.san)).toEqual([null, "e4", "c5", "Nf3"]);
    expect(sans(store, [0])).toEqual(["c5", "e5", "e6"]);
  });

  it("keeps one symbol per group, in glyph order", () => {
    const store = fixture();
    store.getState().goToMove([0]);
    for (const symbol of ["!", "±", "N", "?"] as const) store.getState().setAnnotation(symbol);
    expect(nodeAtPath(store.getState().root, [0]).annotations).toEqual(["?", "±", "N"]);
    store.getState().setAnnotation("N");
    expect(nodeAtPath(store.getState().root, [0]).annotations).toEqual(["?", "±"]);
  });

  it("keeps the moves for headers with the same position, and not for a new one", () => {
    const store = fixture();
    const { headers } = store.getState();
    store.getState().setHeaders({ ...headers, white: "Berg", fen: `  ${headers.fen}  ` });
    expect(store.getState().headers).toMatchObject({ white: "Berg", fen: headers.fen });
    expect(sans(store)).toEqual(["e4"]);
    store.getState().setHeaders({ ...headers, fen: "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1" });
    expect(store.getState().root).toMatchObject({ fen: "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", children: [] });
    expect(store.getState().position).toEqual([]);
  });

  it("takes engine scores without marking the game changed", () => {
    const store = fixture();
    store.getState().goToMove([0]);
    store.getState().setScore(cp(30));
    expect(store.getState().dirty).toBe(false);
    expect(nodeAtPath(store.getState().root, [0]).score).toEqual(cp(30));
    store.getState().clearShapes();
    expect(store.getState().dirty).toBe(false);
    store.getState().setShapes([{ orig: "e4", dest: "e5", brush: "red" }]);
    store.getState().setShapes([{ orig: "e4", dest: "e5", brush: "green" }]);
    expect(nodeAtPath(store.getState().root, [0]).shapes).toEqual([]);
    expect(store.getState().dirty).toBe(true);
  });
});

describe("a game analysis", () => {
  const line = (score: UciScore, san: string) => ({
    nodes: 1,
    depth: 20,
    score,
    uciMoves: [],
    sanMoves: [san],
    multipv: 1,
    nps: 1,
  });
  it("scores and judges the main line as far as the list goes", () => {
    const store = fixture();
    const analysis: MoveAnalysis[] = [
      { best: [line(cp(20), "e4"), line(cp(10), "d4")], novelty: false, is_sacrifice: false },
      { best: [line(cp(25), "c5")], novelty: true, is_sacrifice: false },
      { best: [line(cp(400), "Nf3")], novelty: false, is_sacrifice: false },
    ];
    const before = store.getState().root;
    store.getState().addAnalysis(analysis);
    const [root, e4, e5, nf3] = mainlineNodes(store.getState().root).map((n) => n.node);
    expect(root.score).toEqual(cp(20));
    expect(e4).toMatchObject({ score: cp(25), annotations: ["N"] });
    expect(e5).toMatchObject({ score: cp(400), annotations: ["??"] });
    expect(nf3.score).toBeNull();
    // The variations are shared, not copied, and the tree before stays as it was.
    expect(nodeAtPath(store.getState().root, [0, 1])).toBe(nodeAtPath(before, [0, 1]));
    expect(nodeAtPath(before, [0]).score).toBeNull();
  });
});

describe("the stored copy", () => {
  it("keeps a tab's tree under its id across a new store", () => {
    sessionStorage.clear();
    const store = createTreeStore("0a1b2c3d");
    store.getState().makeMoves({ payload: ["d4", "d5"] });
    // Written once the page is idle, or at once when asked.
    expect(sessionStorage.getItem("0a1b2c3d")).toBeNull();
    const stored = JSON.parse(storedTreeText("0a1b2c3d")!);
    expect(stored).toMatchObject({ version: 0, state: { position: [0, 0], dirty: true } });
    expect(Object.keys(stored.state).sort()).toEqual(["dirty", "headers", "position", "report", "root"]);
    const again = createTreeStore("0a1b2c3d");
    expect(mainlineNodes(again.getState().root).map((n) => n.node.san)).toEqual([null, "d4", "d5"]);
    createTreeStore()
      .getState()
      .makeMoves({ payload: ["e4"] });
    expect(sessionStorage.length).toBe(1);
    const opened = defaultTree("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    storeTreeForTab("0a1b2c3e", { ...opened, dirty: true });
    expect(createTreeStore("0a1b2c3e").getState()).toMatchObject({ root: opened.root, dirty: true });
    // A stored game, too, waits for an idle moment, and is written when asked.
    expect(sessionStorage.getItem("0a1b2c3e")).toBeNull();
    expect(JSON.parse(storedTreeText("0a1b2c3e")!).state).toMatchObject({ root: opened.root, dirty: true });
  });

  it("writes a step's position apart from the tree and folds it in when asked", async () => {
    sessionStorage.clear();
    vi.useFakeTimers();
    try {
      const store = createTreeStore("0a1b2c3f");
      store.getState().makeMoves({ payload: ["e4", "e5", "Nf3"] });
      vi.runAllTimers();
      const entry = sessionStorage.getItem("0a1b2c3f");
      const { goToPrevious, goToMove } = store.getState();
      goToPrevious();
      vi.runAllTimers();
      // The step leaves the long entry as it was and writes the position alone.
      expect(sessionStorage.getItem("0a1b2c3f")).toBe(entry);
      expect(JSON.parse(sessionStorage.getItem("0a1b2c3f.position")!)).toEqual([0, 0]);
      // A page that went away without folding it in (a crash) still opens at that move; a
      // position that is not one of the tree's is ignored.
      for (const [apart, expected] of [
        ["[0,0]", [0, 0]],
        ["[0,4]", [0, 0, 0]],
        ["[0,-1]", [0, 0, 0]],
        ["not a path", [0, 0, 0]],
      ] as const) {
        sessionStorage.setItem("0a1b2c3f.position", apart);
        vi.resetModules();
        const fresh = await import("../../src/state/gameStore");
        expect(fresh.createTreeStore("0a1b2c3f").getState().position, apart).toEqual(expected);
      }
      // Asked for, the entry holds the position and the key is gone.
      goToMove([0]);
      expect(JSON.parse(storedTreeText("0a1b2c3f")!).state.position).toEqual([0]);
      expect(sessionStorage.getItem("0a1b2c3f.position")).toBeNull();
      // An edit writes the whole entry.
      store.getState().setComment("a plan");
      vi.runAllTimers();
      expect(nodeAtPath(JSON.parse(sessionStorage.getItem("0a1b2c3f")!).state.root, [0]).comment).toBe("a plan");
    } finally {
      vi.useRealTimers();
    }
  });
});
