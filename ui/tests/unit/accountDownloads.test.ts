// The account downloads against the real core and the loopback service server: a refused or
// broken Lichess download leaves no file, and a Chess.com download writes its games with their
// Site tags and reports its progress archive by archive.
import { getDefaultStore } from "jotai";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { events } from "../../src/bindings";
import { connectBridge, invoke } from "../../src/bridge";
import { downloadChessComGames } from "../../src/online/chesscom";
import { downloadLichessGames } from "../../src/online/lichess";
import { loadServiceOverrides } from "../../src/services";
import { sessionsAtom } from "../../src/state/settings";
import { eventually, type RunningBridge, startBridge } from "../support/bridge.mjs";
import { type ServiceServer, startServiceServer } from "../support/service-server.mjs";

let server: ServiceServer;
let bridge: RunningBridge;
beforeAll(async () => {
  server = await startServiceServer();
  bridge = await startBridge(["lichess", "chesscom"].flatMap((name) => ["--service", `${name}=${server.url}/${name}`]));
  connectBridge(bridge.url);
  await loadServiceOverrides();
});
afterAll(async () => {
  await bridge.stop();
  await server.close();
});
beforeEach(() => server.clear());

const dbFile = (name: string) => `${bridge.dataFolder}/db/${name}`;
const exists = (path: string) => invoke<boolean>("plugin:fs|exists", { path });
const read = (path: string) => invoke<string>("plugin:fs|read_text_file", { path });

describe("a Lichess download", () => {
  it.each([
    ["401", { status: 401, body: "Unauthorized" }],
    ["404", { status: 404, body: "Not Found" }],
    ["500", { status: 500 }],
    ["a dropped connection", { drop: true }],
  ])("fails on %s and writes nothing", async (_, failure) => {
    server.fail("/lichess/api/games/user/alder_l", failure);
    const result = await downloadLichessGames("alder_l", null, 4, "secret-token", null);
    expect(result.status).toBe("error");
    expect(await exists(dbFile("alder_l_lichess.pgn"))).toBe(false);
  });

  it("writes the games, sending the token only as the API's bearer", async () => {
    const result = await downloadLichessGames("alder_l", 1000, 4, "secret-token", 2000);
    expect(result).toEqual({ status: "ok", data: null });
    expect(await read(dbFile("alder_l_lichess.pgn"))).toContain('[Site "https://lichess.org/Lg000003"]');
    const [request] = server.requests;
    expect(request.url).toBe(
      "/lichess/api/games/user/alder_l?perfType=ultraBullet,bullet,blitz,rapid,classical,correspondence&rated=true&since=1000&until=2000",
    );
    expect(request.headers.authorization).toBe("Bearer secret-token");
    await invoke("plugin:fs|remove", { path: dbFile("alder_l_lichess.pgn"), options: { recursive: false } });
  });

  it("refuses a user name that is not one, before any request", async () => {
    expect(await downloadLichessGames("../evil", null, 0, null)).toEqual({
      status: "error",
      error: 'A user name holds only letters, digits, "_" and "-"',
    });
    expect(server.requests).toEqual([]);
  });
});

describe("a Chess.com download", () => {
  it("writes each archive's games with their Site tags and reports progress by archive", async () => {
    const base = `${server.url}/chesscom/pub/player/alder_c/games`;
    // An archive outside the API's address is skipped: fetching it (nothing listens there) would fail.
    server.answer("/chesscom/pub/player/alder_c/games/archives", {
      body: { archives: [`${base}/2024/03`, "http://127.0.0.2:9/pub/player/alder_c/games/2024/04", `${base}/2024/04`] },
    });
    const progress: [number, boolean][] = [];
    const stop = await events.downloadProgress.listen(({ payload }) => {
      if (payload.id === "chesscom_alder_c") progress.push([payload.progress, payload.finished]);
    });
    await downloadChessComGames("alder_c", null, null);
    const text = await read(dbFile("alder_c_chesscom.pgn"));
    const sites = [...text.matchAll(/^\[Site "(.*)"\]$/gm)].map((m) => m[1]);
    expect(sites).toEqual([1001, 1002, 1003, 1004].map((n) => `https://www.chess.com/game/live/${n}`));
    expect(text.split(/\n\n(?=\[Event )/)).toHaveLength(4);
    await expect
      .poll(() => progress)
      .toEqual([
        [50, false],
        [100, true],
      ]);
    stop();
  });

  it("raises on a failed archive list or a wrong-shaped one", async () => {
    server.fail("/chesscom/pub/player/alder_c/games/archives", { status: 404 });
    await expect(downloadChessComGames("alder_c")).rejects.toThrow(
      'Failed to fetch Chess.com archives for "alder_c": 404',
    );
    server.answer("/chesscom/pub/player/alder_c/games/archives", { body: { archive: [] } });
    await expect(downloadChessComGames("alder_c")).rejects.toThrow(
      'Invalid archives response for "alder_c" on Chess.com',
    );
  });
});

describe("the stored accounts", () => {
  it("reads an unreadable list as none, logging no token it may hold", async () => {
    localStorage.setItem("sessions", '[{"lichess": {"username": "a", "accessToken": "lip_secret0token"');
    const store = getDefaultStore();
    // The setting is read from storage once something follows it.
    const unsubscribe = store.sub(sessionsAtom, () => {});
    expect(store.get(sessionsAtom)).toEqual([]);
    unsubscribe();
    await eventually(() => bridge.logText().includes("Invalid value for sessions"));
    expect(bridge.logText()).not.toContain("lip_secret0token");
  });
});
