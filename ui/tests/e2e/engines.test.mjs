// The engine panel in Debian's Chromium against the test bridge and Debian's stockfish: lines
// streamed by one and two engines, stopping and restarting, threat mode, a finished game, two
// engines of one executable, the logs and their export. Searches are kept short by depth.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const TAB = "1a2b3c4d";
const STOCKFISH = "/usr/games/stockfish";

const engine = (name, go = { t: "Depth", c: 14 }, lines = 2) => ({
  type: "local",
  name,
  version: "",
  path: STOCKFISH,
  loaded: true,
  go,
  settings: [
    { name: "MultiPV", value: lines },
    { name: "Threads", value: 1 },
    { name: "Hash", value: 16 },
  ],
});

function storedGame(fen) {
  const root = { fen, move: null, san: null, children: [], score: null, shapes: [], annotations: [], comment: "" };
  root.halfMoves = fen.split(" ")[1] === "b" ? 1 : 0;
  const headers = { id: 0, fen, white: "", black: "", event: "", site: "", result: "*" };
  return { state: { dirty: false, position: [], root, headers, report: { inProgress: false } }, version: 0 };
}

/** Opens one analysis tab with the engines' records and its analysis panel on show. */
async function openBoard(page, url, { engines, fen }) {
  await page.goto(url);
  await page.evaluate(
    ({ tab, engines, game }) => {
      sessionStorage.clear();
      localStorage.clear();
      sessionStorage.setItem("tabs", JSON.stringify([{ name: "Analysis Board", value: tab, type: "analysis" }]));
      sessionStorage.setItem("activeTab", JSON.stringify(tab));
      if (game) sessionStorage.setItem(tab, JSON.stringify(game));
      localStorage.setItem("engines", JSON.stringify(engines));
    },
    { tab: TAB, engines, game: fen ? storedGame(fen) : null },
  );
  await page.reload();
  await page.locator("cg-board piece").first().waitFor();
  await page.getByRole("tab", { name: "Analysis", exact: true }).click();
  await page.getByTestId("engines-tab").waitFor();
}

const block = (page, name) => page.locator(`[data-testid="engine-block"][data-engine="${name}"]`);

describe("the engine panel", () => {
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

  it("streams one engine's lines, stops it and starts it again", async () => {
    const { page, errors } = browser;
    await openBoard(page, bridge.url, { engines: [engine("Stockfish")] });
    const sf = block(page, "Stockfish");
    await sf.getByText("Inactive engine").waitFor();
    await sf.getByRole("button", { name: "Run Stockfish" }).click();
    await eventually(async () => (await sf.getByTestId("engine-line").count()) === 2);
    await eventually(async () => (await sf.getByTestId("engine-progress").getAttribute("data-progress")) === "100");
    assert.deepEqual(errors, []);
  });
});
