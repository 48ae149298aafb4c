// The board panel in Debian's Chromium against the test bridge: moves by drag, click and
// typing, promotion, flipping, the evaluation bar's switch, the snapshot and editing mode.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const TAB = "0a1b2c3d";

/** A stored game for the tab, as the game store keeps it, starting at `fen`. */
function storedGame(fen) {
  const root = { fen, move: null, san: null, children: [], score: null, shapes: [], annotations: [], comment: "" };
  root.halfMoves = fen.split(" ")[1] === "b" ? 1 : 0;
  const headers = { id: 0, fen, white: "", black: "", event: "", site: "", result: "*" };
  return { state: { dirty: false, position: [], root, headers, report: { inProgress: false } }, version: 0 };
}

/** Opens one analysis tab holding a game from `fen`, with the given settings. */
async function openBoard(page, url, { fen, settings = {} } = {}) {
  await page.goto(url);
  await page.evaluate(
    ({ tab, game, settings }) => {
      sessionStorage.clear();
      localStorage.clear();
      sessionStorage.setItem("tabs", JSON.stringify([{ name: "Analysis Board", value: tab, type: "analysis" }]));
      sessionStorage.setItem("activeTab", JSON.stringify(tab));
      if (game) sessionStorage.setItem(tab, JSON.stringify(game));
      for (const [key, value] of Object.entries(settings)) localStorage.setItem(key, JSON.stringify(value));
    },
    { tab: TAB, game: fen ? storedGame(fen) : null, settings },
  );
  await page.reload();
  await page.locator("cg-board piece").first().waitFor();
}

// The stored game waits for an idle moment; leaving the page stores it at once.
const game = (page) =>
  page.evaluate((tab) => {
    window.dispatchEvent(new Event("pagehide"));
    return JSON.parse(sessionStorage.getItem(tab) ?? "null")?.state;
  }, TAB);

/** SAN of the nodes along the main line from the root. */
async function mainline(page) {
  const sans = [];
  for (let node = (await game(page))?.root; node?.children[0]; node = node.children[0]) sans.push(node.children[0].san);
  return sans;
}

async function center(page, square) {
  const box = await page.locator("cg-board").boundingBox();
  const black = (await page.locator(".cg-wrap.orientation-black").count()) > 0;
  let file = square.charCodeAt(0) - 97;
  let rank = Number(square[1]) - 1;
  if (black) [file, rank] = [7 - file, 7 - rank];
  return { x: box.x + ((file + 0.5) * box.width) / 8, y: box.y + ((7 - rank + 0.5) * box.height) / 8 };
}

async function drag(page, from, to) {
  const a = await center(page, from);
  const b = await center(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 4 });
  await page.mouse.move(b.x, b.y, { steps: 4 });
  await page.mouse.up();
}

async function click(page, square) {
  const p = await center(page, square);
  await page.mouse.click(p.x, p.y);
}

describe("the board panel", () => {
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

  it("plays moves dragged, clicked and typed, and refuses an illegal typed move with its message", async () => {
    const { page, errors } = browser;
    await openBoard(page, bridge.url, { settings: { "move-input": true } });
    await drag(page, "e2", "e4");
    await eventually(async () => (await mainline(page)).length === 1);
    await click(page, "g8");
    await click(page, "f6");
    await eventually(async () => (await mainline(page)).length === 2);
    const field = page.getByRole("textbox", { name: "Enter move" });
    await field.fill("Nf3");
    await field.press("Enter");
    await eventually(async () => (await mainline(page)).length === 3);
    assert.equal(await field.inputValue(), "");

    await field.fill("Ke5");
    await field.press("Enter");
    await page.getByText("Invalid move").waitFor();
    assert.equal((await mainline(page)).length, 3);
    await field.fill("e5");
    assert.equal(await page.getByText("Invalid move").count(), 0, "editing the text clears the message");
    await field.press("Enter");
    await eventually(async () => (await mainline(page)).length === 4);
    assert.deepEqual(await mainline(page), ["e4", "Nf6", "Nf3", "e5"]);
    assert.equal((await game(page)).dirty, true);

    // The king castles by going two squares or onto its rook.
    await openBoard(page, bridge.url, { fen: "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1" });
    await drag(page, "e1", "g1");
    await eventually(async () => (await mainline(page))[0] === "O-O");
    await page.locator("cg-board").hover();
    await page.mouse.wheel(0, -100);
    await eventually(async () => (await game(page)).position.length === 0);
    await drag(page, "e1", "a1");
    await eventually(async () => (await game(page)).root.children[1]?.san === "O-O-O");
    assert.deepEqual(errors, []);
  });

  it("promotes to a queen at once, and opens the chooser with Ctrl held or without auto-promotion", async () => {
    const { page, errors } = browser;
    const fen = "8/4P1k1/8/8/8/8/8/4K3 w - - 0 1";
    await openBoard(page, bridge.url, { fen });
    await drag(page, "e7", "e8");
    await eventually(async () => (await mainline(page))[0] === "e8=Q");
    assert.equal(await page.getByTestId("promotion-chooser").count(), 0);

    // Back to the start by the wheel, then the same move with Ctrl: the chooser, a knight.
    await page.locator("cg-board").hover();
    await page.mouse.wheel(0, -100);
    await eventually(async () => (await game(page)).position.length === 0);
    await page.keyboard.down("Control");
    await drag(page, "e7", "e8");
    await page.keyboard.up("Control");
    await page.getByTestId("promotion-chooser").waitFor();
    await page.getByRole("button", { name: "knight" }).click();
    await eventually(async () => (await game(page)).root.children.length === 2);
    assert.deepEqual(
      (await game(page)).root.children.map((c) => c.san),
      ["e8=Q", "e8=N+"],
    );

    // Without auto-promotion the chooser opens for every promotion; a click beside it cancels.
    await openBoard(page, bridge.url, { fen, settings: { "auto-promote": false } });
    await click(page, "e7");
    await click(page, "e8");
    await page.getByTestId("promotion-chooser").waitFor();
    await click(page, "a1");
    await eventually(async () => (await page.getByTestId("promotion-chooser").count()) === 0);
    assert.equal((await game(page)).root.children.length, 0);
    await drag(page, "e7", "e8");
    await page.getByRole("button", { name: "rook" }).click();
    await eventually(async () => (await mainline(page))[0] === "e8=R");
    assert.deepEqual(errors, []);
  });

  it("flips the board by its key and button, switches the evaluation bar and saves a snapshot", async () => {
    const { page, errors } = browser;
    await openBoard(page, bridge.url);
    await page.locator("body").press("f");
    await page.locator(".cg-wrap.orientation-black").waitFor();
    assert.equal((await game(page)).headers.orientation, "black");
    await page.getByRole("button", { name: /Flip Board/ }).click();
    await page.locator(".cg-wrap.orientation-white").waitFor();
    assert.equal((await game(page)).headers.orientation, "white");

    await page.getByTestId("eval-bar").waitFor();
    await page.locator("body").press("z");
    await eventually(async () => (await page.getByTestId("eval-bar").count()) === 0);
    await page.getByRole("button", { name: "Show evaluation bar" }).click();
    await page.getByTestId("eval-bar").waitFor();

    // The snapshot is a PNG picture of the board, saved where the dialog says.
    const picture = join(bridge.home, "board.png");
    await bridge.queueDialog("save", picture);
    await page.getByRole("button", { name: "Board menu" }).click();
    await page.getByRole("menuitem", { name: "Take a snapshot" }).click();
    await eventually(() => existsSync(picture));
    await eventually(() => readFileSync(picture).length > 1000);
    assert.deepEqual([...readFileSync(picture).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    assert.deepEqual(errors, []);
  });

  it("asks before an edit of the pieces drops the game's moves", async () => {
    const { page, errors } = browser;
    await openBoard(page, bridge.url);
    await drag(page, "d2", "d4");
    await eventually(async () => (await mainline(page)).length === 1);
    await page.getByRole("button", { name: "Edit position" }).click();

    // Declined: the moves stay and the board shows the position again.
    await bridge.queueDialog("ask", false);
    await drag(page, "b1", "c3");
    await eventually(async () => (await bridge.calls()).some((c) => c.command === "plugin:dialog|ask"));
    await page.locator("cg-board piece.knight.white").nth(1).waitFor();
    await eventually(async () => (await page.locator("cg-board piece.white.knight").count()) === 2);
    assert.deepEqual(await mainline(page), ["d4"]);

    // Agreed: the game starts again from the edited position.
    await bridge.queueDialog("ask", true);
    await drag(page, "b1", "c3");
    await eventually(async () => (await game(page)).root.children.length === 0);
    const { root, position } = await game(page);
    assert.equal(root.fen, "rnbqkbnr/pppppppp/8/8/3P4/2N5/PPP1PPPP/R1BQKBNR b KQkq - 0 1");
    assert.deepEqual(position, []);

    // A piece moved the way it could move is placed, not played.
    await drag(page, "e7", "e5");
    await eventually(async () => (await game(page)).root.fen.startsWith("rnbqkbnr/pppp1ppp/8/4p3/"));
    assert.equal((await game(page)).root.children.length, 0);
    assert.equal((await game(page)).root.fen.split(" ")[1], "b");
    assert.deepEqual(errors, []);
  });
});
