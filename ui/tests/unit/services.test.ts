// The service addresses as the test bridge replaces them, and the loopback service server that
// stands in for the online services.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { connectBridge } from "../../src/bridge";
import { loadServiceOverrides, SERVICES, serviceUrl, type ServiceName } from "../../src/services";
import { type RunningBridge, startBridge } from "../support/bridge.mjs";
import { type ServiceServer, startServiceServer } from "../support/service-server.mjs";

const REPLACED: ServiceName[] = ["explorer", "tablebase", "chessdb", "lichess", "chesscom", "fide"];
const KQK = "8/8/8/8/8/8/8/KQ5k w - - 0 1";

let server: ServiceServer;
let bridge: RunningBridge;
beforeAll(async () => {
  server = await startServiceServer();
  bridge = await startBridge(REPLACED.flatMap((name) => ["--service", `${name}=${server.url}/${name}/`]));
  connectBridge(bridge.url);
  await loadServiceOverrides();
});
afterAll(async () => {
  await bridge.stop();
  await server.close();
});
beforeEach(() => server.clear());

describe("service addresses", () => {
  it("takes the bridge's replacements, without the trailing slash, and keeps the others", () => {
    for (const name of REPLACED) expect(serviceUrl(name)).toBe(`${server.url}/${name}`);
    expect(serviceUrl("site")).toBe(SERVICES.site);
    expect(serviceUrl("chesscomSite")).toBe(SERVICES.chesscomSite);
  });

  it("names every service by an HTTPS origin of its own", () => {
    const origins = Object.values(SERVICES).map((address) => new URL(address));
    for (const origin of origins) expect(origin.protocol).toBe("https:");
    const sites = Object.entries(SERVICES).filter(([name]) => name !== "contact");
    expect(new Set(sites.map(([, address]) => new URL(address).origin)).size).toBe(sites.length);
  });
});

describe("the loopback service server", () => {
  it("answers from the checked-in files and logs each request with its query and headers", async () => {
    const response = await fetch(`${serviceUrl("tablebase")}/standard?fen=${KQK}`, {
      headers: { Authorization: "Bearer t0ken" },
    });
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe("application/json");
    expect(response.headers.get("access-control-allow-origin")).toBe("*");
    expect(await response.json()).toMatchObject({ category: "win", moves: [{ san: "Qb7" }, {}, {}] });
    expect(server.requests).toMatchObject([
      { method: "GET", url: `/tablebase/standard?fen=${encodeURI(KQK)}`, headers: { authorization: "Bearer t0ken" } },
    ]);
  });

  it("writes its own address into a catalogue, so that downloads come from it too", async () => {
    const catalogue = await (await fetch(`${server.url}/site/databases.json`)).json();
    expect(catalogue[0].downloadLink).toBe(`${server.url}/site/files/small-openings.db3`);
  });

  it("prefers a test's answer for the exact query, then for the path, over the files", async () => {
    server.answer("/chessdb/cdb.php?action=queryall", { body: { status: "ok", moves: [] } });
    server.answer("/chessdb/cdb.php", ({ url }) => ({ status: 200, body: `asked ${url}`, type: "text/plain" }));
    server.answer("/tablebase/standard", { status: 202, file: "tablebase/standard.json" });
    expect(await (await fetch(`${serviceUrl("chessdb")}/cdb.php?action=queryall`)).json()).toEqual({
      status: "ok",
      moves: [],
    });
    expect(await (await fetch(`${serviceUrl("chessdb")}/cdb.php?action=querypv`)).text()).toBe(
      "asked /chessdb/cdb.php?action=querypv",
    );
    const tablebase = await fetch(`${serviceUrl("tablebase")}/standard?fen=x`);
    expect([tablebase.status, (await tablebase.json()).category]).toEqual([202, "win"]);
  });

  it("fails on cue as often as asked, then answers again; unknown paths are 404", async () => {
    const address = `${serviceUrl("tablebase")}/standard?fen=${KQK}`;
    server.fail("/tablebase/standard", { status: 503, body: "Busy" }, 2);
    for (let i = 0; i < 2; i++) {
      const failed = await fetch(address);
      expect([failed.status, await failed.text()]).toEqual([503, "Busy"]);
    }
    expect((await fetch(address)).status).toBe(200);
    server.fail("/tablebase/standard", { drop: true });
    await expect(fetch(address)).rejects.toThrow();
    const missing = await fetch(`${serviceUrl("fide")}/profile/000`);
    expect(missing.status).toBe(404);
    expect(missing.headers.get("access-control-allow-origin")).toBe("*");
  });

  it("answers a preflight with the headers asked for", async () => {
    const response = await fetch(`${serviceUrl("lichess")}/api/account`, {
      method: "OPTIONS",
      headers: {
        Origin: bridge.url,
        "Access-Control-Request-Method": "GET",
        "Access-Control-Request-Headers": "authorization",
      },
    });
    expect(response.status).toBe(204);
    expect(response.headers.get("access-control-allow-origin")).toBe("*");
    expect(response.headers.get("access-control-allow-headers")).toBe("authorization");
    expect(server.requests.map((r) => r.method)).toEqual(["OPTIONS"]);
  });
});
