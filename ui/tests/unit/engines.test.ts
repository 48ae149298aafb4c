// The engine panel's rules: what is searched and under which key, which events count, the
// arrows, move numbers, the logs' CSV, the core tab text of shared executables, the limits,
// and how a tab's settings sync with the engine record.
import { describe, expect, it } from "vitest";
import type { BestMoves, BestMovesPayload } from "../../src/bindings";
import type { ScoreValue } from "../../src/chess/evaluation";
import { limitWithFigure } from "../../src/components/engines/SearchLimitChooser";
import {
  acceptsPayload,
  changeTabSettings,
  coreTabOf,
  effectiveSettings,
  engineArrows,
  engineCommandOrder,
  engineOf,
  logsCsv,
  moveNumberLabel,
  searchedPosition,
  searchKey,
  searchOptions,
  type TabEngineSettings,
  threatFen,
  withLoadedOrder,
} from "../../src/state/engines";

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
// Black to move and in check from the queen on h5.
const IN_CHECK = "rnbqkbnr/ppppp2p/5p2/6pQ/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 1 3";

describe("what is searched", () => {
  it.each([
    [
      "a double push loses its en passant square",
      AFTER_E4,
      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
    ],
    ["White to move becomes Black", START, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"],
    ["a side in check has no threat position", IN_CHECK, null],
  ])("threat FEN: %s", (_, fen, flipped) => {
    expect(threatFen(fen)).toBe(flipped);
  });

  it("searches the game from its root, or the flipped current position without moves", () => {
    expect(searchedPosition(START, ["e2e4"], AFTER_E4, false)).toEqual({
      fen: START,
      moves: ["e2e4"],
      key: `${START}:e2e4`,
      threat: false,
    });
    const flipped = threatFen(AFTER_E4)!;
    expect(searchedPosition(START, ["e2e4"], AFTER_E4, true)).toEqual({
      fen: flipped,
      moves: [],
      key: `${flipped}:`,
      threat: true,
    });
    // In check the threat switch changes nothing: the game is searched.
    expect(searchedPosition(START, ["e2e4", "f7f6", "d1h5", "g7g5"], IN_CHECK, true).threat).toBe(false);
    expect(searchKey(START, ["e2e4", "e7e5"])).toBe(`${START}:e2e4,e7e5`);
  });

  it("sends option values as text and switches Chess960 on for a Chess960 game", () => {
    const settings = [
      { name: "MultiPV", value: 3 },
      { name: "Ponder", value: false },
      { name: "SyzygyPath", value: null },
    ];
    expect(searchOptions(settings, false)).toEqual([
      { name: "MultiPV", value: "3" },
      { name: "Ponder", value: "false" },
      { name: "SyzygyPath", value: "" },
    ]);
    expect(searchOptions(settings, true).at(-1)).toEqual({ name: "UCI_Chess960", value: "true" });
    expect(searchOptions([{ name: "UCI_Chess960", value: false }], true)).toHaveLength(1);
  });
});

describe("the event filter", () => {
  const expected = { engine: "Stockfish", tab: "1a2b3c4d", fen: START, moves: ["e2e4"], gameOver: false };
  const payload: BestMovesPayload = {
    bestLines: [],
    engine: "Stockfish",
    tab: "1a2b3c4d",
    fen: START,
    moves: ["e2e4"],
    progress: 50,
    elapsedMs: 10,
  };
  it.each<[string, Partial<BestMovesPayload>, Partial<typeof expected>, boolean]>([
    ["the awaited search", {}, {}, true],
    ["another engine", { engine: "Komodo" }, {}, false],
    ["another tab", { tab: "ffffffff" }, {}, false],
    ["another start position", { fen: AFTER_E4 }, {}, false],
    ["other moves", { moves: ["d2d4"] }, {}, false],
    ["a stale event of the previous position", { moves: [] }, {}, false],
    ["a stale event of the next position", { moves: ["e2e4", "e7e5"] }, {}, false],
    ["a finished game", {}, { gameOver: true }, false],
  ])("%s", (_, event, waiting, accepted) => {
    expect(acceptsPayload({ ...payload, ...event }, { ...expected, ...waiting })).toBe(accepted);
  });
});

const line = (uci: string, value: ScoreValue, multipv = 1): BestMoves => ({
  nodes: 1000,
  depth: 10,
  score: { value: value as BestMoves["score"]["value"], wdl: null },
  uciMoves: uci.split(" "),
  sanMoves: [],
  multipv,
  nps: 1000,
});
const cp = (value: number): ScoreValue => ({ type: "cp", value });

describe("engine arrows", () => {
  it("colours by engine and line, widens by closeness, drops lines 10 points behind", () => {
    const lines = [line("e2e4", cp(0)), line("d2d4", cp(-33), 2), line("g1f3", cp(-100), 3), line("b1c3", cp(-200), 4)];
    const arrows = engineArrows(
      [
        { index: 0, fen: START, lines },
        { index: 1, fen: START, lines: [line("c2c4", cp(10))] },
      ],
      false,
    );
    expect(arrows).toEqual([
      { orig: "e2", dest: "e4", brush: "blue", lineWidth: 11 },
      { orig: "d2", dest: "d4", brush: "paleBlue", lineWidth: 7.5 },
      { orig: "g1", dest: "f3", brush: "paleBlue", lineWidth: 4 },
      { orig: "c2", dest: "c4", brush: "green", lineWidth: 11 },
    ]);
  });

  it("judges the lines from the side to move, draws an arrow once, and none past engine 4", () => {
    const black = AFTER_E4;
    const arrows = engineArrows(
      [
        { index: 2, fen: black, lines: [line("e7e5", cp(-50)), line("c7c5", cp(0), 2)] },
        { index: 3, fen: black, lines: [line("e7e5", cp(-40))] },
        { index: 4, fen: black, lines: [line("d7d5", cp(0))] },
      ],
      false,
    );
    expect(arrows).toEqual([
      { orig: "e7", dest: "e5", brush: "red", lineWidth: 11 },
      { orig: "c7", dest: "c5", brush: "paleRed", lineWidth: 7.5 },
    ]);
  });

  it("follows the first line's piece on its 3rd and 5th moves with consecutive arrows", () => {
    const lines = [line("g1f3 d7d5 f3e5 b8c6 e5c6 b7c6", cp(20)), line("e2e4 e7e5 g1f3", cp(15), 2)];
    const squares = (consecutive: boolean) =>
      engineArrows([{ index: 0, fen: START, lines }], consecutive).map((a) => a.orig + a.dest);
    expect(squares(false)).toEqual(["g1f3", "e2e4"]);
    expect(squares(true)).toEqual(["g1f3", "f3e5", "e5c6", "e2e4"]);
    // Another piece moving on the 3rd move ends the chain.
    const broken = [line("e2e4 e7e5 g1f3 b8c6 f3e5", cp(20))];
    expect(engineArrows([{ index: 0, fen: START, lines: broken }], true).map((a) => a.orig + a.dest)).toEqual(["e2e4"]);
    // A move that does not play stops the line.
    expect(engineArrows([{ index: 0, fen: START, lines: [line("e2e5", cp(0))] }], true)).toEqual([]);
  });

  it("counts a tablebase distance as decisive", () => {
    const endgame = "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1";
    const lines = [line("e1d2", { type: "dtz", value: 19 }), line("e2e4", cp(50), 2)];
    expect(engineArrows([{ index: 0, fen: endgame, lines }], false)).toEqual([
      { orig: "e1", dest: "d2", brush: "blue", lineWidth: 11 },
    ]);
  });
});

describe("move numbers", () => {
  it.each<[string, number, boolean, (string | null)[]]>([
    ["White to move", 0, false, ["1.", null, "2.", null]],
    ["Black to move", 1, false, ["1...", "2.", null, "3."]],
    ["White to move, threat", 0, true, ["1...", "2.", null, "3."]],
    ["after 1. e4, threat", 1, true, ["2.", null, "3.", null]],
    ["deep in a game", 40, false, ["21.", null]],
  ])("%s", (_, halfMoves, threat, labels) => {
    expect(labels.map((__, i) => moveNumberLabel(halfMoves, i, threat))).toEqual(labels);
  });
});

describe("the logs as CSV", () => {
  it("writes type and line, quoting fields with commas, quotes or line breaks", () => {
    const csv = logsCsv([
      { type: "gui", value: "go depth 10" },
      { type: "engine", value: "info string NNUE evaluation using nn-1.nnue enabled, 1 thread   " },
      { type: "engine", value: 'id name "Fish"' },
      { type: "engine", value: "two\nlines" },
    ]);
    expect(csv).toBe(
      [
        "gui, go depth 10",
        'engine, "info string NNUE evaluation using nn-1.nnue enabled, 1 thread"',
        'engine, "id name ""Fish"""',
        'engine, "two\nlines"',
      ].join("\n"),
    );
  });
});

describe("engine records", () => {
  const local = (name: string, path: string, loaded = true) => ({ type: "local" as const, name, path, loaded });
  it("runs engines of one executable under their own tab texts", () => {
    const loaded = [local("A", "/sf"), local("B", "/sf"), local("C", "/other")].map(engineOf);
    expect(loaded.map((e) => coreTabOf("1a2b3c4d", e, loaded))).toEqual(["1a2b3c4d:A", "1a2b3c4d:B", "1a2b3c4d"]);
  });

  it("reorders the loaded engines and leaves the others where they are", () => {
    const records = [local("A", "/a"), local("X", "/x", false), local("B", "/b")];
    expect(withLoadedOrder(records, ["B", "A"]).map((r) => r.name)).toEqual(["B", "X", "A"]);
  });

  it.each<[string, Parameters<typeof limitWithFigure>, ReturnType<typeof limitWithFigure>]>([
    ["depth", ["Depth", 12], { t: "Depth", c: 12 }],
    ["an empty field", ["Nodes", ""], { t: "Nodes", c: 1 }],
    ["seconds", ["Time", 2.5, "s"], { t: "Time", c: 2500 }],
    ["an empty time", ["Time", "", "m"], { t: "Time", c: 1 }],
  ])("reads the limit's figure: %s", (_, args, limit) => {
    expect(limitWithFigure(...args)).toEqual(limit);
  });
});

describe("a tab's settings and the engine record", () => {
  const record = engineOf({
    type: "local",
    name: "Fish",
    path: "/sf",
    loaded: true,
    go: { t: "Depth", c: 20 },
    settings: [{ name: "MultiPV", value: 3 }],
  });
  const own = [{ name: "MultiPV", value: 1 }];
  const tab = (synced: boolean): TabEngineSettings => ({
    enabled: true,
    settings: own,
    go: { t: "Nodes", c: 5 },
    synced,
  });
  type Case = [string, TabEngineSettings, Partial<TabEngineSettings>, Partial<TabEngineSettings>, unknown];
  it.each<Case>([
    [
      "synced: a new limit goes back to the record",
      effectiveSettings(tab(true), record),
      { go: { t: "Time", c: 3000 } },
      { go: { t: "Time", c: 3000 }, settings: record.settings },
      { go: { t: "Time", c: 3000 }, settings: record.settings },
    ],
    [
      "synced: new options go back with the record's limit",
      effectiveSettings(tab(true), record),
      { settings: own },
      { settings: own, go: record.go! },
      { settings: own, go: record.go },
    ],
    [
      "synced: the switch stays in the tab",
      effectiveSettings(tab(true), record),
      { enabled: false },
      { enabled: false },
      null,
    ],
    [
      "unsynced: options stay in the tab",
      tab(false),
      { settings: [] },
      { settings: [], go: { t: "Nodes", c: 5 } },
      null,
    ],
    [
      "syncing again takes the record's limit and options",
      tab(false),
      { synced: true },
      { synced: true, settings: record.settings, go: record.go! },
      null,
    ],
    [
      "unsyncing keeps the record's values as the tab's own",
      effectiveSettings(tab(true), record),
      { synced: false },
      { synced: false, settings: record.settings, go: record.go! },
      null,
    ],
  ])("%s", (_, current, change, next, written) => {
    const result = changeTabSettings(current, change, record);
    expect(result.next).toMatchObject(next);
    expect(result.record).toEqual(written);
  });

  it("reads the record's limit and options while synced, the tab's own copy otherwise", () => {
    expect(effectiveSettings(tab(true), record)).toMatchObject({ settings: record.settings, go: record.go });
    expect(effectiveSettings(tab(false), record)).toMatchObject({ settings: own, go: { t: "Nodes", c: 5 } });
    expect(effectiveSettings(null, record)).toEqual({
      enabled: false,
      settings: record.settings,
      go: record.go,
      synced: true,
    });
  });
});

describe("the order of an engine's stops and searches", () => {
  // Each step asks for a stop or a search ("s1"…), answers the oldest unanswered stop, or ends the order;
  // `sent` is what reaches the core, in order.
  type Step = "stop" | `search ${string}` | "answer" | "end";
  // Each case begins with the engine searching ("s0" sent), as a stop has something to end.
  const cases: { name: string; steps: Step[]; sent: string[] }[] = [
    {
      name: "a search waits for the stop before it",
      steps: ["search s0", "stop", "search s1", "answer"],
      sent: ["s0", "stop", "s1"],
    },
    {
      name: "a search still waiting is dropped by a stop after it",
      steps: ["search s0", "stop", "search s1", "stop", "answer"],
      sent: ["s0", "stop"],
    },
    {
      name: "run, stop, run, stop within one stop's answer leaves the engine stopped",
      steps: ["search s0", "stop", "search s1", "stop", "search s2", "stop", "answer"],
      sent: ["s0", "stop"],
    },
    {
      name: "of two waiting searches only the newer is sent",
      steps: ["search s0", "stop", "search s1", "search s2", "answer"],
      sent: ["s0", "stop", "s2"],
    },
    {
      name: "a search after a newer stop waits for that stop",
      steps: ["search s0", "stop", "search s1", "answer", "stop", "search s2", "answer"],
      sent: ["s0", "stop", "s1", "stop", "s2"],
    },
    {
      name: "an ended order sends nothing more, not even a search waiting for a stop",
      steps: ["search s0", "stop", "search s1", "end", "answer", "stop", "search s2"],
      sent: ["s0", "stop"],
    },
    {
      name: "a stop with nothing searching is not sent",
      steps: ["stop", "search s0", "stop", "stop", "answer", "search s1"],
      sent: ["s0", "stop", "s1"],
    },
  ];
  it.each(cases)("$name", async ({ steps, sent }) => {
    const order = engineCommandOrder();
    const log: string[] = [];
    const pending: (() => void)[] = [];
    for (const step of steps) {
      if (step === "stop") {
        order.stop(() => {
          log.push("stop");
          return new Promise<void>((resolve) => pending.push(resolve));
        });
      } else if (step === "answer") {
        pending.shift()?.();
      } else if (step === "end") {
        order.end();
      } else {
        const name = step.slice("search ".length);
        void order.search(async () => {
          log.push(name);
        });
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(log).toEqual(sent);
  });
});
