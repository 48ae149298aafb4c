// The play tab in Debian's Chromium against the test bridge with Debian's stockfish: engine
// against engine to the end, a human against an engine at 1+0 until the human's flag falls,
// and a move taken back while the engine thinks. Every engine move is one search.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { dragPiece } from "../support/board.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const TAB = "9a8b7c6d";
const STOCKFISH = {
  type: "local",
  name: "Stockfish",
  path: "/usr/games/stockfish",
  loaded: true,
  settings: [
    { name: "MultiPV", value: 1 },
    { name: "Threads", value: 1 },
    { name: "Hash", value: 16 },
  ],
};

function storedGame(fen) {
  const root = { fen, move: null, san: null, children: [], score: null, shapes: [], annotations: [], comment: "" };
  root.halfMoves = fen.split(" ")[1] === "b" ? 1 : 0;
  const headers = { id: 0, fen, white: "", black: "", event: "", site: "", result: "*" };
  return { state: { dirty: false, position: [], root, headers, report: { inProgress: false } }, version: 0 };
}

/** A fresh page with one play tab, from `fen` when given, and stockfish among the engines. */
async function openPlay(page, url, fen) {
  await page.goto(url);
  await page.evaluate(
    ({ tab, game, engines }) => {
      sessionStorage.clear();
      localStorage.clear();
      sessionStorage.setItem("tabs", JSON.stringify([{ name: "New Game", value: tab, type: "play" }]));
      sessionStorage.setItem("activeTab", JSON.stringify(tab));
      if (game) sessionStorage.setItem(tab, JSON.stringify(game));
      localStorage.setItem("engines", JSON.stringify(engines));
    },
    { tab: TAB, game: fen ? storedGame(fen) : null, engines: [STOCKFISH] },
  );
  await page.reload();
  await page.getByTestId("play-setup").waitFor();
}

const game = (page) =>
  page.evaluate((tab) => {
    window.dispatchEvent(new Event("pagehide"));
    return JSON.parse(sessionStorage.getItem(tab) ?? "null")?.state;
  }, TAB);
const tabRecord = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem("tabs"))[0]);

async function mainline(page) {
  const sans = [];
  for (let node = (await game(page))?.root; node?.children[0]; node = node.children[0]) sans.push(node.children[0].san);
  return sans;
}

/** Makes a column an engine player. */
async function asEngine(page, column) {
  const side = page.getByTestId(`player-${column}`);
  await side
    .locator("label", { hasText: /^Engine$/ })
    .first()
    .click();
  await side.getByRole("textbox", { name: "Engine" }).waitFor();
  return side;
}

const searches = async (bridge) => (await bridge.calls()).filter((c) => c.command === "get_best_moves");

describe("the play tab", () => {
  let bridge;
  let browser;
  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("plays engine against engine without clocks to the end, one search per move", async () => {
    const { page, errors } = browser;
    await openPlay(page, bridge.url, "8/8/8/4k3/8/8/8/4KQ2 w - - 0 1");
    await bridge.clearCalls();
    for (const column of ["left", "right"]) {
      const side = await asEngine(page, column);
      await side.locator("label", { hasText: /^Unlimited$/ }).click();
      await side
        .getByTestId("search-limit")
        .locator("label", { hasText: /^Nodes$/ })
        .click();
      await side.getByRole("textbox", { name: "Nodes" }).fill("3000");
    }
    await page.getByRole("button", { name: "Start game" }).click();
    await eventually(async () => (await game(page)).headers.result !== "*");
    await page.getByRole("button", { name: "New Game" }).waitFor();
    assert.equal((await tabRecord(page)).name, "Stockfish vs. Stockfish");

    const { root, headers } = await game(page);
    assert.equal(headers.time_control, undefined);
    const moves = await mainline(page);
    const calls = await searches(bridge);
    assert.equal(calls.length, moves.length, "one search per engine move");
    calls.forEach((call, i) => {
      const side = i % 2 === 0 ? "white" : "black";
      assert.equal(call.args.id, side);
      assert.equal(call.args.tab, TAB + side);
      assert.equal(call.args.engine, STOCKFISH.path);
      assert.deepEqual(call.args.goMode, { t: "Nodes", c: 3000 });
      assert.equal(call.args.options.fen, root.fen);
      assert.equal(call.args.options.moves.length, i);
      assert.deepEqual(call.args.options.extraOptions, [
        { name: "Threads", value: "1" },
        { name: "Hash", value: "16" },
      ]);
    });
    // Over: the board takes no move.
    await dragPiece(page, "e1", "e2");
    assert.deepEqual(await mainline(page), moves);
    assert.deepEqual(errors, []);
  });

  it("plays a human against an engine at 1+0 until the human's flag falls", async () => {
    const { page, errors } = browser;
    await openPlay(page, bridge.url);
    await bridge.clearCalls();
    await asEngine(page, "right");
    const left = page.getByTestId("player-left");
    await left.getByRole("textbox", { name: "Time", exact: true }).fill("1");
    await left.getByRole("textbox", { name: "Increment", exact: true }).fill("0");
    await page.getByRole("button", { name: "Start game" }).click();
    await page.getByTestId("play-game").waitFor();
    assert.equal((await tabRecord(page)).name, "Player vs. Stockfish");
    assert.equal((await game(page)).headers.time_control, "60");

    await dragPiece(page, "e2", "e4");
    await eventually(async () => (await mainline(page)).length === 2);
    const [call] = await searches(bridge);
    assert.equal(call.args.goMode.t, "PlayersTime");
    const { white, black, winc, binc } = call.args.goMode.c;
    assert.ok(white <= 60_000 && black <= 60_000 && white > 0 && black > 0);
    assert.deepEqual([winc, binc], [0, 0]);
    // The engine's move keeps its clock; the human thinks on until the flag falls.
    const played = (await game(page)).root.children[0].children[0];
    assert.ok(played.clock > 0 && played.clock <= 60);
    await eventually(async () => (await game(page)).headers.result !== "*");
    assert.equal((await game(page)).headers.result, "0-1");
    await page.getByTestId("clock-white").getByText("00:00.0").waitFor();
    assert.equal((await searches(bridge)).length, 1);
    await eventually(async () =>
      (await bridge.calls()).some((c) => c.command === "stop_engine" && c.args.tab === `${TAB}black`),
    );
    assert.deepEqual(errors, []);
  });

  it("ignores the answer to a move taken back, and stops the engine for a new game", async () => {
    const { page, errors } = browser;
    await openPlay(page, bridge.url);
    await bridge.clearCalls();
    const engine = await asEngine(page, "right");
    await page
      .getByTestId("player-left")
      .locator("label", { hasText: /^Unlimited$/ })
      .click();
    await engine
      .getByTestId("search-limit")
      .locator("label", { hasText: /^Depth$/ })
      .click();
    // Deep enough that the engine is still thinking when the move is taken back.
    await engine.getByRole("textbox", { name: "Depth" }).fill("99");
    await page.getByRole("button", { name: "Start game" }).click();
    await page.getByTestId("play-game").waitFor();

    await dragPiece(page, "e2", "e4");
    await eventually(async () => (await searches(bridge)).length === 1);
    await page.getByRole("button", { name: "Take Back" }).click();
    await eventually(async () => (await mainline(page)).length === 0);
    await dragPiece(page, "d2", "d4");
    await eventually(async () => (await searches(bridge)).length === 2);
    const [first, second] = await searches(bridge);
    assert.deepEqual([first.args.options.moves, second.args.options.moves], [["e2e4"], ["d2d4"]]);
    assert.deepEqual(second.args.goMode, { t: "Depth", c: 99 });
    // The search of the position taken back ended when the new one began: its answer is not played.
    for (let i = 0; i < 20; i++) await page.waitForTimeout(25);
    assert.deepEqual(await mainline(page), ["d4"]);

    await page.getByRole("button", { name: "New Game" }).click();
    await page.getByTestId("play-setup").waitFor();
    await eventually(async () =>
      (await bridge.calls()).some((c) => c.command === "stop_engine" && c.args.tab === `${TAB}black` && c.end),
    );
    for (let i = 0; i < 20; i++) await page.waitForTimeout(25);
    assert.deepEqual(await mainline(page), []);
    assert.equal((await game(page)).headers.result, "*");
    assert.equal((await searches(bridge)).length, 2);
    assert.deepEqual(errors, []);
  });
});
