// Quick puzzles in Debian's Chromium against the test bridge, Debian's stockfish and the loopback
// service server: a refused download and a broken engine end in "error" and use no game; a run
// makes puzzles of the account's games and marks them used; the next run, whose download is the
// account's one download, takes only the newer game.
import assert from "node:assert/strict";
import { chmodSync, existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { startServiceServer } from "../support/service-server.mjs";

const STOCKFISH = process.env.STOCKFISH ?? "/usr/games/stockfish";
const ROUTE = "/lichess/api/games/user/quince_l";
const SESSION = {
  lichess: {
    username: "quince_l",
    account: { id: "quince_l", username: "quince_l", perfs: { blitz: { games: 3, rating: 1500, prog: 0 } } },
  },
  player: "Quince",
  updatedAt: 1,
};
const engine = (name, path) => ({
  type: "local",
  name,
  version: "",
  path,
  loaded: true,
  settings: [
    { name: "MultiPV", value: 1 },
    { name: "Threads", value: 1 },
    { name: "Hash", value: 16 },
  ],
});

describe("quick puzzles", () => {
  let bridge;
  let browser;
  let services;
  let page;
  let broken;
  const call = (command, args) => page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);
  const commandCalls = async (name) => (await bridge.calls()).filter((c) => c.command === name);
  const dialog = () => page.getByRole("dialog", { name: "Quick Puzzles" });
  const gamesDb = () => join(bridge.dataFolder, "db", "quince_l_lichess.db3");
  const puzzleDb = () => join(bridge.dataFolder, "puzzles", "quince_l_quick_puzzles.db3");
  const unused = () => call("get_unanalysed_games", { file: gamesDb(), playerName: "quince_l", limit: 100 });
  const asked = () => services.requests.filter((r) => r.method === "GET" && r.url.startsWith(ROUTE));

  /** A fresh page with the account and these engines, and the dialog open. */
  async function openDialog(engines) {
    await page.goto(bridge.url);
    await page.evaluate(
      ([engines, session]) => {
        sessionStorage.clear();
        localStorage.clear();
        localStorage.setItem("engines", JSON.stringify(engines));
        localStorage.setItem("sessions", JSON.stringify([session]));
      },
      [engines, SESSION],
    );
    await page.reload();
    await reopen();
  }
  async function reopen() {
    await page.locator('[data-page="Launcher"]:visible [data-card="quickPuzzles"]').getByRole("button").click();
    await dialog().waitFor();
  }
  async function start() {
    await dialog().getByRole("textbox", { name: "Select an account" }).click();
    await page.getByRole("option", { name: "quince_l (Lichess)" }).click();
    await dialog().getByRole("button", { name: "Start" }).click();
  }
  const stage = (name) => dialog().locator(`[data-quick-stage="${name}"]`).waitFor();

  before(async () => {
    services = await startServiceServer();
    bridge = await startBridge(["--service", `lichess=${services.url}/lichess`]);
    browser = await openBrowser();
    page = browser.page;
    broken = join(bridge.home, "broken-engine.sh");
    writeFileSync(broken, "#!/bin/sh\necho 'this is no chess engine'\n");
    chmodSync(broken, 0o755);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  it("ends in error on a refused download, and imports nothing", async () => {
    services.fail(ROUTE, { status: 500 });
    await openDialog([engine("Stockfish", STOCKFISH)]);
    await start();
    await stage("error");
    await dialog().getByTestId("quick-error").getByText("could not be downloaded").waitFor();
    assert.equal(existsSync(gamesDb()), false);
  });

  it("ends in error with the engine's failure when every analysis fails, and marks no game", async () => {
    await openDialog([engine("Broken", broken)]);
    await start();
    await stage("error");
    const text = await dialog().getByTestId("quick-error").innerText();
    assert.match(text, /UCI handshake/);
    assert.equal((await unused()).length, 2);
    assert.equal((await commandCalls("mark_games_puzzle_analysed")).length, 0);
    assert.equal(existsSync(puzzleDb()), false);
  });

  it("makes puzzles of the unused games and marks them; the next run takes only the newer game", async () => {
    await openDialog([engine("Broken", broken), engine("Stockfish 16", STOCKFISH)]);
    await bridge.clearCalls();
    await start();
    await stage("complete");
    const summary = await dialog().getByTestId("quick-summary").innerText();
    assert.match(summary, /^Analysed 2 games and generated [1-9]\d* puzzles\.$/);
    assert.deepEqual((await commandCalls("analyze_game")).map((c) => [c.args.id, c.args.engine]).sort(), [
      ["quick_puzzle_1", STOCKFISH],
      ["quick_puzzle_2", STOCKFISH],
    ]);
    assert.equal((await unused()).length, 0);
    const info = await call("get_puzzle_db_info", { path: puzzleDb() });
    assert.ok(info.puzzleCount >= 2, `${info.puzzleCount} puzzles`);

    // "Close" leaves the form for the next run, whose download holds the account's one download.
    await dialog().getByRole("button", { name: "Close" }).click();
    await reopen();
    await bridge.clearCalls();
    services.answer(ROUTE, { file: "/lichess/api/games/user/quince_l_newer" });
    const release = services.hold(ROUTE);
    const before = asked().length;
    await start();
    await eventually(() => asked().length === before + 1);
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "hidden" });
    await page.getByRole("link", { name: "Accounts" }).click();
    const button = page.locator('[data-account="lichess_quince_l"]').getByRole("button", { name: "Download games" });
    await button.waitFor();
    assert.equal(await button.isDisabled(), true, "the account's download is already running");
    release();
    await eventually(() => button.isEnabled());
    await page.getByRole("link", { name: "Board" }).click();
    await reopen();
    await stage("complete");
    assert.equal(
      new URL(asked().at(-1).url, services.url).searchParams.get("since"),
      String(Date.UTC(2024, 4, 1, 10, 0, 0)),
    );
    assert.deepEqual(
      (await commandCalls("analyze_game")).map((c) => c.args.id),
      ["quick_puzzle_3"],
    );
    await dialog()
      .getByTestId("quick-summary")
      .getByText(/^Analysed 1 games/)
      .waitFor();
    assert.equal((await unused()).length, 0);
  });
});
