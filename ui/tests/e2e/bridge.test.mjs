// The page's own bridge module in Debian's Chromium: the start-up's calls in the call log, a
// dialog stand-in, and long searches that never keep a later call waiting.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { callInPage } from "../support/page-module.mjs";
import { startServiceServer } from "../support/service-server.mjs";

const STOCKFISH = process.env.STOCKFISH ?? "/usr/games/stockfish";
const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

describe("the bridge module in a browser", () => {
  let bridge;
  let browser;
  let services;
  before(async () => {
    services = await startServiceServer();
    bridge = await startBridge(["--service", `lichess=${services.url}/lichess`]);
    browser = await openBrowser();
    await browser.page.goto(bridge.url);
    await bridge.waitForLog(/The user interface has started/);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  it("logs the start-up's calls in order, with their outcomes", async () => {
    await eventually(async () =>
      (await bridge.calls()).some((c) => c.command === "plugin:cli|cli_matches" && c.end !== null),
    );
    const calls = (await bridge.calls()).filter((c) =>
      ["close_splashscreen", "plugin:log|log", "plugin:cli|cli_matches"].includes(c.command),
    );
    const started = calls.findIndex(
      (c) => c.command === "plugin:log|log" && c.args.message.endsWith("The user interface has started"),
    );
    const splash = calls.findIndex((c) => c.command === "close_splashscreen");
    const cli = calls.findIndex((c) => c.command === "plugin:cli|cli_matches");
    // The log line is not awaited, so it and cli_matches may reach the bridge in either order.
    assert.ok(splash >= 0 && splash < started && splash < cli, JSON.stringify(calls));
    assert.equal(calls[splash].ok, null);
    assert.equal(calls[started].ok, null);
    assert.equal(calls[cli].ok.args.file.occurrences, 0);
    for (const call of calls) assert.ok(call.end >= call.start);
  });

  it("reaches the loopback services from the page's origin, a preflight before a request with a token", async () => {
    services.answer("/lichess/api/account", { body: { id: "someone" } });
    const account = await browser.page.evaluate(
      async (address) => (await fetch(address, { headers: { Authorization: "Bearer t0ken" } })).json(),
      `${services.url}/lichess/api/account`,
    );
    assert.deepEqual(account, { id: "someone" });
    assert.deepEqual(
      services.requests.map((r) => [r.method, r.url, r.headers.authorization ?? null]),
      [
        ["OPTIONS", "/lichess/api/account", null],
        ["GET", "/lichess/api/account", "Bearer t0ken"],
      ],
    );
    assert.equal(services.requests[0].headers.origin, new URL(bridge.url).origin);
  });

  it("shows a local picture by its path, as the window's asset address shows it", async () => {
    const folder = join(bridge.home, "engine pictures #1");
    mkdirSync(folder, { recursive: true });
    const picture = join(folder, "stock fish?.png");
    copyFileSync(join(process.env.TARVENEL_UI_DIST, "logo.png"), picture);
    const address = await callInPage(browser.page, "utils/fileSrc.ts", "imageSrc", picture);
    assert.ok(address.startsWith(`${new URL(bridge.url).origin}/asset/`), address);
    const sizes = await browser.page.evaluate(
      async (sources) => {
        const load = (src) =>
          new Promise((resolve) => {
            const image = new Image();
            image.onload = () => resolve(image.naturalWidth);
            image.onerror = () => resolve("failed");
            image.src = src;
          });
        return Promise.all(sources.map(load));
      },
      [address, address.replace("stock%20fish", "none")],
    );
    assert.ok(typeof sizes[0] === "number" && sizes[0] > 0, JSON.stringify(sizes));
    assert.equal(sizes[1], "failed");
  });

  it("runs the program's own scripts only", async () => {
    const ran = await browser.page.evaluate(() => {
      window.injected = false;
      const script = document.createElement("script");
      script.textContent = "window.injected = true";
      document.head.append(script);
      return window.injected;
    });
    assert.equal(ran, false);
  });

  it("answers a dialog from the queue", async () => {
    await bridge.queueDialog("open", "/games/queued.pgn");
    const answer = await browser.page.evaluate(() =>
      window.tarvenelBridge.invoke("plugin:dialog|open", {
        multiple: false,
        filters: [{ name: "PGN", extensions: ["pgn"] }],
      }),
    );
    assert.equal(answer, "/games/queued.pgn");
  });

  it("answers a stop at once while four searches run, with only the event stream open", async () => {
    const { page } = browser;
    const tabs = ["tab1", "tab2", "tab3", "tab4"];
    await page.evaluate(async () => {
      window.searching = new Set();
      await window.tarvenelBridge.listen("best-moves-payload", (e) => window.searching.add(e.payload.tab));
    });
    await page.evaluate(
      ({ tabs, engine, fen }) => {
        window.ended = [];
        window.searches = tabs.map((tab) =>
          window.tarvenelBridge
            .invoke("get_best_moves", {
              id: tab,
              engine,
              tab,
              goMode: { t: "Infinite" },
              options: { fen, moves: [], extraOptions: [] },
            })
            .then(
              (ok) => ({ ok }),
              (error) => ({ error: String(error) }),
            )
            .then((outcome) => (window.ended.push(outcome), outcome)),
        );
      },
      { tabs, engine: STOCKFISH, fen: START },
    );
    // Each search is running once its engine has sent its first lines.
    // A search that ends early (an engine that failed to start) ends the wait too.
    await page.waitForFunction(() => window.searching.size === 4 || window.ended.length > 0, null, {
      timeout: 0,
      polling: 100,
    });
    assert.deepEqual(await page.evaluate(() => window.ended), []);
    const running = (await bridge.calls()).filter((c) => c.command === "get_best_moves" && c.end === null);
    assert.equal(running.length, 4);
    assert.deepEqual(browser.openRequests(), ["GET /events"]);
    const stopped = await page.evaluate(
      ({ engine }) => window.tarvenelBridge.invoke("stop_engine", { engine, tab: "tab1" }),
      { engine: STOCKFISH },
    );
    assert.equal(stopped, null);
    // The stop answered while all four calls still run: a stopped engine stays in its tab
    // (its call ends with its output), so none of them ended for it.
    const calls = await bridge.calls();
    const stop = calls.find((c) => c.command === "stop_engine");
    assert.ok(stop.end !== null && "ok" in stop, JSON.stringify(stop));
    const stillRunning = calls.filter((c) => c.command === "get_best_moves" && c.end === null);
    assert.equal(stillRunning.length, 4);
    for (const tab of tabs) await page.evaluate((tab) => window.tarvenelBridge.invoke("kill_engines", { tab }), tab);
    const ended = await page.evaluate(() => Promise.all(window.searches));
    assert.deepEqual(ended, [{ ok: null }, { ok: null }, { ok: null }, { ok: null }]);
    await eventually(
      async () => (await bridge.calls()).filter((c) => c.command === "get_best_moves" && c.end === null).length === 0,
    );
  });
});
