// The online clients: the explorer's addresses, tablebase verdicts, the cloud engines' scores
// and lines, each against the loopback service server and its checked-in answers.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { connectBridge } from "../../src/bridge";
import { moverCp, type ScoreValue, winChance } from "../../src/chess/evaluation";
import { chessdbScore, cloudBestMoves, type CloudEngine } from "../../src/online/cloudEngines";
import {
  lichessExplorerUrl,
  type LichessGamesOptions,
  masterExplorerUrl,
  type MasterGamesOptions,
  searchLichessGames,
  searchMasterGames,
} from "../../src/online/explorer";
import { fetchLichessGame } from "../../src/online/lichess";
import {
  fetchTablebase,
  moveVerdictText,
  orderedMoves,
  type TablebaseCategory,
  type TablebaseMove,
  verdictOf,
} from "../../src/online/tablebase";
import { loadServiceOverrides } from "../../src/services";
import { type RunningBridge, startBridge } from "../support/bridge.mjs";
import { type ServiceServer, startServiceServer } from "../support/service-server.mjs";

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const START_QUERY = "rnbqkbnr%2Fpppppppp%2F8%2F8%2F8%2F8%2FPPPPPPPP%2FRNBQKBNR%20w%20KQkq%20-%200%201";
const KQK = "7k/8/8/8/8/8/8/KQ6 w - - 0 1";
const ITALIAN = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";

let server: ServiceServer;
let bridge: RunningBridge;
beforeAll(async () => {
  server = await startServiceServer();
  const names = ["explorer", "tablebase", "chessdb", "lichess"];
  bridge = await startBridge(names.flatMap((name) => ["--service", `${name}=${server.url}/${name}`]));
  connectBridge(bridge.url);
  await loadServiceOverrides();
});
afterAll(async () => {
  await bridge.stop();
  await server.close();
});
beforeEach(() => server.clear());

/** The paths and queries asked of the server, without its address. */
const asked = () => server.requests.map((r) => r.url);

describe("explorer addresses", () => {
  const lichess: [string, LichessGamesOptions, string][] = [
    ["no options", {}, `/lichess?fen=${START_QUERY}`],
    [
      "every option, in the order the explorer documents",
      {
        topGames: 2,
        recentGames: 3,
        moves: 12,
        until: "2024-11",
        since: "2024-03",
        ratings: [0, 2500],
        speeds: ["blitz", "rapid"],
        variant: "standard",
      },
      `/lichess?fen=${START_QUERY}&variant=standard&speeds=blitz,rapid&ratings=0,2500&since=2024-3&until=2024-11&moves=12&topGames=2&recentGames=3`,
    ],
    [
      "a player (encoded) with a colour asks /player",
      { player: "Anna Maria&co/1", color: "black" },
      `/player?fen=${START_QUERY}&player=Anna%20Maria%26co%2F1&color=black`,
    ],
    [
      "a player without a colour plays White, as the options show",
      { player: "Alder" },
      `/player?fen=${START_QUERY}&player=Alder&color=white`,
    ],
    [
      "empty lists, a blank player and out-of-range counts",
      { speeds: [], ratings: [], player: "  ", moves: -1, topGames: 9, recentGames: -2, since: "", until: null },
      `/lichess?fen=${START_QUERY}&moves=0&topGames=4&recentGames=0`,
    ],
  ];
  it.each(lichess)("Lichess games: %s", (_, options, path) => {
    expect(lichessExplorerUrl(START, options)).toBe(`${server.url}/explorer${path}`);
  });

  const masters: [string, MasterGamesOptions, string][] = [
    ["no options", {}, `/masters?fen=${START_QUERY}`],
    [
      "years only, lines capped at 15",
      { since: "1990-05", until: "2024-3", moves: 5, topGames: 40 },
      `/masters?fen=${START_QUERY}&since=1990&until=2024&moves=5&topGames=15`,
    ],
  ];
  it.each(masters)("masters: %s", (_, options, path) => {
    expect(masterExplorerUrl(START, options)).toBe(`${server.url}/explorer${path}`);
  });
});

describe("explorer answers", () => {
  it("reads the moves and fetches the top games, leaving out those that fail or have a bad id", async () => {
    const result = await searchLichessGames(START, { speeds: ["blitz"] });
    expect(result.stats).toEqual([
      { move: "e4", white: 800, draw: 80, black: 700 },
      { move: "d4", white: 600, draw: 70, black: 500 },
      { move: "Nf3", white: 20, draw: 10, black: 20 },
    ]);
    expect(result.games).toMatchObject([
      { id: 0, white: "Alder", white_elo: 2410, black: "Birch", black_elo: 2380, result: "1-0", ply_count: 9 },
    ]);
    expect(result.games[0].moves).toContain("1. e4 e5 2. Nf3 Nc6");
    // The missing game was asked (and failed with 404); the bad id never left the page.
    expect(asked()).toEqual([
      `/explorer/lichess?fen=${START_QUERY}&speeds=blitz`,
      "/lichess/game/export/AbCd1234",
      "/lichess/game/export/Zz9Zz9Zz",
    ]);
    await searchLichessGames(START, { speeds: ["blitz"] });
    expect(server.requests).toHaveLength(3);
  });

  it("takes the recent games of masters when there are no top games", async () => {
    const result = await searchMasterGames(START, { since: "2001" });
    expect(result.stats.map((s) => s.move)).toEqual(["e5", "c5"]);
    expect(result.games).toMatchObject([{ id: 0, white: "Cedar", black: "Dogwood", result: "0-1", ply_count: 4 }]);
  });

  it("reads a player's search as JSON lines, of which the last complete one counts", async () => {
    const result = await searchLichessGames(START, { player: "Alder", color: "white" });
    expect(result.stats).toEqual([
      { move: "e4", white: 2, draw: 1, black: 1 },
      { move: "c4", white: 1, draw: 0, black: 0 },
    ]);
    expect(result.games.map((g) => g.white)).toEqual(["Alder"]);
  });

  it("fails with the service's text, and asks again after a failure", async () => {
    server.fail("/explorer/masters", { status: 500, body: "Explorer overloaded" });
    await expect(searchMasterGames(START, { topGames: 1 })).rejects.toThrow("Explorer overloaded");
    server.fail("/explorer/masters", { status: 429, body: "" });
    await expect(searchMasterGames(START, { topGames: 1 })).rejects.toThrow("429");
    expect((await searchMasterGames(START, { topGames: 1 })).stats).toHaveLength(2);
    expect(server.requests.filter((r) => r.url.startsWith("/explorer"))).toHaveLength(3);
  });

  it("exports a game only by an id of 8 letters or digits, and says why one fails", async () => {
    expect(await fetchLichessGame("AbCd1234xyz")).toContain('[White "Alder"]');
    await expect(fetchLichessGame("Zz9Zz9Zz")).rejects.toThrow("Failed to load lichess game Zz9Zz9Zz - Not Found");
    for (const id of ["../admin", "AbCd12", "Ab%d1234", ""]) await expect(fetchLichessGame(id)).rejects.toThrow();
    expect(asked()).toEqual(["/lichess/game/export/AbCd1234", "/lichess/game/export/Zz9Zz9Zz"]);
  });
});

describe("tablebase", () => {
  const verdicts: [TablebaseCategory, "white" | "black", string, string][] = [
    ["win", "white", "White wins", "white"],
    ["win", "black", "Black wins", "black"],
    ["loss", "white", "Black wins", "black"],
    ["loss", "black", "White wins", "white"],
    ["draw", "white", "Draw", "gray"],
    ["blessed-loss", "black", "Draw", "gray"],
    ["cursed-win", "white", "Draw", "gray"],
    ["maybe-win", "white", "Unknown", "gray"],
    ["maybe-loss", "black", "Unknown", "gray"],
    ["unknown", "white", "Unknown", "gray"],
  ];
  it.each(verdicts)("%s for %s to move reads %s (%s)", (category, side, text, color) => {
    expect(verdictOf(category, side)).toEqual({ text, color });
  });

  it("gives each move its distance and puts the opponent's losses first and wins last", () => {
    const move = (san: string, category: TablebaseCategory, dtz: number | null, dtm: number | null): TablebaseMove => ({
      uci: "",
      san,
      category,
      dtz,
      dtm,
    });
    const moves = [
      move("Kb2", "win", 5, 20),
      move("Qb2", "draw", 0, null),
      move("Qh7+", "loss", -2, null),
      move("Qc1", "unknown", null, null),
      move("Qb7", "loss", -2, -18),
      move("Ka2", "cursed-win", 80, null),
    ];
    expect(orderedMoves(moves).map((m) => [m.san, moveVerdictText(m)])).toEqual([
      ["Qh7+", "DTZ 2"],
      ["Qb7", "DTM 18"],
      ["Qb2", "Draw"],
      ["Qc1", "Unknown"],
      ["Ka2", "Draw"],
      ["Kb2", "DTM 20"],
    ]);
  });

  it("asks with the FEN encoded, once per position, and names the position when it fails", async () => {
    expect((await fetchTablebase(KQK)).category).toBe("win");
    await fetchTablebase(KQK);
    expect(asked()).toEqual([`/tablebase/standard?fen=${encodeURIComponent(KQK)}`]);
    const other = "7k/8/8/8/8/8/8/KR6 w - - 0 1";
    server.fail("/tablebase/standard", { status: 500 });
    await expect(fetchTablebase(other)).rejects.toThrow(`Failed to load tablebase info for ${other} - 500`);
  });
});

describe("cloud engines", () => {
  const scores: [number, "white" | "black", ScoreValue][] = [
    [29995, "white", { type: "mate", value: 3 }],
    [29995, "black", { type: "mate", value: -3 }],
    [-29990, "white", { type: "mate", value: -5 }],
    [24990, "white", { type: "dtz", value: 10 }],
    [-24990, "black", { type: "dtz", value: 10 }],
    [19990, "white", { type: "dtz", value: 10 }],
    [15001, "black", { type: "dtz", value: -4999 }],
    [120, "white", { type: "cp", value: 120 }],
    [120, "black", { type: "cp", value: -120 }],
    [0, "black", { type: "cp", value: 0 }],
  ];
  it.each(scores)("ChessDB %i with %s to move reads %o", (score, turn, value) => {
    expect(chessdbScore(score, turn)).toEqual(value);
  });

  it("counts a tablebase distance as decisive for the win chance, as a mate", () => {
    const mate = winChance(moverCp({ type: "mate", value: 3 }, "white"));
    expect(winChance(moverCp(chessdbScore(24990, "white"), "white"))).toBe(mate);
    expect(winChance(moverCp(chessdbScore(24990, "black"), "white"))).toBeCloseTo(100 - mate, 9);
  });

  const ask = (engine: CloudEngine, fen: string, moves: string[], extra: Record<string, string> = {}) =>
    cloudBestMoves(engine, {
      fen,
      moves,
      extraOptions: Object.entries(extra).map(([name, value]) => ({ name, value })),
    });

  it("ChessDB: every move a line, the first with the principal line, as many as MultiPV", async () => {
    server.answer("/chessdb/cdb.php", ({ url }) => ({
      file: `chessdb/${new URL(url, server.url).searchParams.get("action")}.json`,
    }));
    expect(await ask("chessdb", KQK, [], { MultiPV: "2" })).toEqual([
      100,
      [
        {
          uciMoves: ["b1b7", "h8g8", "a1b2"],
          sanMoves: ["Qb7", "Kg8", "Kb2"],
          score: { value: { type: "mate", value: 3 }, wdl: null },
          depth: 5,
          multipv: 1,
          nodes: 0,
          nps: 0,
        },
        {
          uciMoves: ["b1h7"],
          sanMoves: ["Qh7+"],
          score: { value: { type: "dtz", value: 10 }, wdl: null },
          depth: 0,
          multipv: 2,
          nodes: 0,
          nps: 0,
        },
      ],
    ]);
    expect((await ask("chessdb", KQK, []))?.[1]).toHaveLength(1);
    const board = encodeURIComponent(KQK);
    expect(asked()).toEqual([
      `/chessdb/cdb.php?action=queryall&json=1&board=${board}`,
      `/chessdb/cdb.php?action=querypv&json=1&board=${board}`,
    ]);
  });

  it("ChessDB: a position it does not know gives no lines; a move that does not read no answer", async () => {
    server.answer("/chessdb/cdb.php", { body: { status: "unknown" } });
    expect(await ask("chessdb", START, ["e2e4"])).toEqual([100, []]);
    expect(asked()).toEqual([
      `/chessdb/cdb.php?action=queryall&json=1&board=${encodeURIComponent("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1")}`,
    ]);
    expect(await ask("chessdb", START, ["e2e5"])).toBeNull();
    expect(await ask("lichess", "not a position", [])).toBeNull();
  });

  it("Lichess: the stored lines replayed into SAN, nodes from kilonodes, mates, cut at a bad move", async () => {
    const answer = await ask("lichess", START, ["e2e4", "e7e5", "g1f3", "b8c6"], { MultiPV: "3" });
    expect(answer).toEqual([
      100,
      [
        {
          uciMoves: ["f1b5", "g8f6", "e1g1", "f6e4"],
          sanMoves: ["Bb5", "Nf6", "O-O", "Nxe4"],
          score: { value: { type: "cp", value: 38 }, wdl: null },
          nodes: 13683000,
          depth: 22,
          multipv: 1,
          nps: 0,
        },
        expect.objectContaining({ sanMoves: ["Bc4", "Bc5", "c3"], multipv: 2 }),
        expect.objectContaining({ sanMoves: ["d4", "exd4"], score: { value: { type: "mate", value: -7 }, wdl: null } }),
      ],
    ]);
    expect(asked()).toEqual([`/lichess/api/cloud-eval?fen=${encodeURIComponent(ITALIAN)}&multiPv=3`]);
  });

  it("Lichess: castling stays king-takes-rook in Chess960; a position not in the cloud has no lines", async () => {
    const answer = await ask("lichess", ITALIAN, [], { MultiPV: "3", UCI_Chess960: "true" });
    expect(answer?.[1][0].uciMoves).toEqual(["f1b5", "g8f6", "e1h1", "f6e4"]);
    expect(asked()).toEqual([]);
    server.fail("/lichess/api/cloud-eval", { status: 404, body: '{"error":"Not found"}' });
    expect(await ask("lichess", KQK, [])).toEqual([100, []]);
    server.fail("/lichess/api/cloud-eval", { status: 500, body: "Server error" });
    await expect(ask("lichess", KQK, [], { MultiPV: "2" })).rejects.toThrow("Server error");
  });
});
