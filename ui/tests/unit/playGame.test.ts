// A game between two players: sides, headers, the clocks on measured time, flag fall and
// which engine answers are played.
import { describe, expect, it } from "vitest";
import type { BestMovesPayload } from "../../src/bindings";
import { defaultTree } from "../../src/chess/tree";
import {
  answerMove,
  chooseSides,
  type Clocks,
  defaultPlayer,
  flagFallen,
  flagResult,
  type GameNow,
  gameEngineOptions,
  nextSideChoice,
  type PlayerSetup,
  remaining,
  searchLimit,
  startClocks,
  startHeaders,
  switched,
  tabName,
  timeControlText,
} from "../../src/components/play/playGame";
import { withColumn } from "../../src/components/play/SetupPanel";

const human = (name: string, change: Partial<PlayerSetup> = {}): PlayerSetup => ({
  ...defaultPlayer(),
  name,
  ...change,
});
const engine = (name: string, change: Partial<PlayerSetup> = {}): PlayerSetup =>
  human("Player", { type: "engine", engine: { name, type: "local", path: "/usr/games/stockfish" }, ...change });

describe("starting a game", () => {
  it("cycles the side chooser and draws random sides once per start", () => {
    expect([nextSideChoice("white"), nextSideChoice("black"), nextSideChoice("random")]).toEqual([
      "black",
      "random",
      "white",
    ]);
    const [left, right] = [human("Ann"), human("Bob")];
    expect(chooseSides("white", left, right)).toEqual({ white: left, black: right });
    expect(chooseSides("black", left, right)).toEqual({ white: right, black: left });
    expect(chooseSides("random", left, right, () => 0.2)).toEqual({ white: left, black: right });
    expect(chooseSides("random", left, right, () => 0.7)).toEqual({ white: right, black: left });
    let draws = 0;
    chooseSides("random", left, right, () => (draws++, 0.5));
    expect(draws).toBe(1);
  });

  it.each([
    [{ seconds: 180_000, increment: 2_000 }, "180+2"],
    [{ seconds: 60_000, increment: 0 }, "60"],
    [{ seconds: 5_400_000, increment: 30_000 }, "5400+30"],
    [{ seconds: 1_500, increment: 500 }, "1.5+0.5"],
  ])("%o reads %s", (control, text) => {
    expect(timeControlText(control)).toBe(text);
  });

  it("names the players and the time controls in the headers, and the tab after them", () => {
    const { headers, root } = defaultTree();
    const old = { ...headers, time_control: "60", result: "1-0" as const };
    const same = { white: human("Ann"), black: engine("Stockfish") };
    expect(startHeaders(old, root.fen, same, true)).toMatchObject({
      white: "Ann",
      black: "Stockfish",
      time_control: "180+2",
      result: "*",
      fen: root.fen,
    });
    const own = { white: human(""), black: engine("Stockfish", { timeControl: { seconds: 60_000, increment: 0 } }) };
    const mixed = startHeaders(old, root.fen, { ...own, white: human("", { timeControl: undefined }) }, false);
    expect(mixed).toMatchObject({ white: "?", black_time_control: "60" });
    expect(mixed).not.toHaveProperty("time_control");
    expect(mixed).not.toHaveProperty("white_time_control");
    expect(tabName(same)).toBe("Ann vs. Stockfish");
  });

  it("copies clock settings between the columns while the time control is the same", () => {
    const setup = { left: human("Ann"), right: engine("Stockfish"), side: "white" as const, sameTime: true };
    const faster = { ...setup.left, timeControl: { seconds: 60_000, increment: 0 }, timeUnit: "s" as const };
    const both = withColumn(setup, "left", faster);
    expect(both.right).toMatchObject({ type: "engine", timeControl: faster.timeControl, timeUnit: "s" });
    const apart = withColumn({ ...setup, sameTime: false }, "left", faster);
    expect(apart.right.timeControl).toEqual(setup.right.timeControl);
  });
});

describe("clocks", () => {
  const players = { white: human("Ann"), black: human("Bob") };
  const at = (clocks: Clocks, now: number) => [remaining(clocks, "white", now), remaining(clocks, "black", now)];

  it("spend measured time, however late the ticks come, and add the mover's increment", () => {
    const start = startClocks(players, "white", 1000);
    // Ticks every 100 ms or one late tick after 2.35 s: the same time is spent.
    expect(at(start, 1100)).toEqual([179_900, 180_000]);
    expect(at(start, 3350)).toEqual([177_650, 180_000]);
    const afterWhite = switched(start, "black", 3350, 2000);
    expect(at(afterWhite, 3350)).toEqual([179_650, 180_000]);
    expect(at(afterWhite, 13_350)).toEqual([179_650, 170_000]);
    const afterBlack = switched(afterWhite, "white", 13_350, 2000);
    expect(at(afterBlack, 13_350)).toEqual([179_650, 172_000]);
    // A take-back charges the time spent and gives no increment.
    const takenBack = switched(afterBlack, "black", 14_350, null);
    expect(at(takenBack, 14_350)).toEqual([178_650, 172_000]);
  });

  it("leave a side without clock unlimited", () => {
    const clocks = startClocks({ white: human("Ann", { timeControl: undefined }), black: human("Bob") }, "white", 0);
    expect(at(switched(clocks, "black", 5000, 2000), 6000)).toEqual([null, 179_000]);
    expect(flagFallen(clocks, 10_000_000)).toBeNull();
  });

  it("fall at zero, for the side to move only", () => {
    const clocks = startClocks(
      { white: human("Ann", { timeControl: { seconds: 1000, increment: 0 } }), black: human("B") },
      "white",
      0,
    );
    expect(flagFallen(clocks, 999)).toBeNull();
    expect(flagFallen(clocks, 1000)).toBe("white");
    expect(flagFallen(switched(clocks, "black", 900, 0), 5000)).toBeNull();
  });

  it.each([
    // The side with time left has only its king, or king and knight: a draw.
    ["white", "4k3/8/8/8/8/8/8/4K2q w - - 0 1", "0-1"],
    ["white", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "1/2-1/2"],
    ["black", "4k3/8/8/8/8/8/8/4K1N1 b - - 0 1", "1/2-1/2"],
    ["black", "4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", "1-0"],
    ["white", "4k3/4p3/8/8/8/8/8/4KQ2 w - - 0 1", "0-1"],
    ["white", "4kb2/8/8/8/8/8/8/4KQ2 w - - 0 1", "1/2-1/2"],
  ] as const)("%s's flag in %s gives %s", (flagged, fen, result) => {
    expect(flagResult(flagged, fen)).toBe(result);
  });
});

describe("engine moves", () => {
  const players = { white: human("Ann"), black: engine("Stockfish", { go: { t: "Nodes", c: 1000 } }) };
  const now: GameNow = {
    state: "playing",
    tabId: "0a1b2c3d",
    rootFen: defaultTree().root.fen,
    moves: ["e2e4"],
    fen: "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
    players,
  };
  const line = {
    nodes: 1,
    depth: 1,
    score: { value: { type: "cp", value: 0 }, wdl: null },
    sanMoves: ["e5"],
    multipv: 1,
    nps: 1,
  };
  const answer = (change: Partial<BestMovesPayload> = {}): BestMovesPayload => ({
    bestLines: [{ ...line, uciMoves: ["e7e5", "g1f3"] }] as BestMovesPayload["bestLines"],
    engine: "black",
    tab: "0a1b2c3dblack",
    fen: now.rootFen,
    moves: ["e2e4"],
    progress: 100,
    elapsedMs: 5,
    ...change,
  });

  it.each([
    ["the final answer for this position", answer(), {}, "e7e5"],
    ["a search still running", answer({ progress: 99.99 }), {}, null],
    ["the other side's engine", answer({ engine: "white", tab: "0a1b2c3dwhite" }), {}, null],
    ["another tab", answer({ tab: "ffffffffblack" }), {}, null],
    ["another start", answer({ fen: "8/8/8/8/8/8/8/K6k w - - 0 1" }), {}, null],
    // Late answers: after a take-back, after the game ended, after "New Game".
    ["moves taken back since", answer(), { moves: [], fen: now.rootFen }, null],
    ["a game over", answer(), { state: "gameOver" }, null],
    ["a game being set up", answer(), { state: "settingUp" }, null],
    ["a human to move", answer(), { players: { ...players, black: human("Bob") } }, null],
    ["a position that is over", answer(), { fen: "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1" }, null],
  ] as const)("%s: %s", (_, payload, change, expected) => {
    expect(answerMove(payload, { ...now, ...change } as GameNow)).toBe(expected);
  });

  it("searches with the clocks when the side has one, else with its own limit", () => {
    expect(searchLimit(players, "black", { white: 1000.4, black: 2000 })).toEqual({
      t: "PlayersTime",
      c: { white: 1000, black: 2000, winc: 2000, binc: 2000 },
    });
    const unlimited = { ...players, black: { ...players.black, timeControl: undefined } };
    expect(searchLimit(unlimited, "black", { white: 1000, black: null })).toEqual({ t: "Nodes", c: 1000 });
    expect(
      searchLimit({ ...players, white: { ...players.white, timeControl: undefined } }, "black", {
        white: null,
        black: 5,
      }),
    ).toEqual({ t: "PlayersTime", c: { white: 0, black: 5, winc: 0, binc: 2000 } });
  });

  it("passes the engine's options without MultiPV, values as text", () => {
    const record = {
      name: "x",
      settings: [
        { name: "MultiPV", value: 3 },
        { name: "Hash", value: 16 },
        { name: "Ponder", value: false },
        { name: "Book", value: null },
      ],
    };
    expect(gameEngineOptions(record)).toEqual([
      { name: "Hash", value: "16" },
      { name: "Ponder", value: "false" },
      { name: "Book", value: "" },
    ]);
  });
});
