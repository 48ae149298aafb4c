// The position editor and the FEN field in Debian's Chromium against the test bridge, on a
// file's game under auto-save: a declined edit leaves the game and the file's bytes as they
// were, an agreed one starts the game again from the new position; pieces dropped from the
// palette, castling boxes, and openings found by name.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { squareCenter } from "../support/board.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const GAME = '[Event "Club"]\n[White "Alder"]\n[Black "Birch"]\n[Result "*"]\n\n1. e4 e5 2. Nf3 *\n';
const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The stored game waits for an idle moment; leaving the page stores it at once.
const game = (page) =>
  page.evaluate(() => {
    window.dispatchEvent(new Event("pagehide"));
    const [tab] = JSON.parse(sessionStorage.getItem("tabs"));
    return JSON.parse(sessionStorage.getItem(tab.value)).state;
  });

/** Drags a piece of the palette to a point. */
async function dropFromPalette(page, piece, to) {
  const from = await page.getByRole("button", { name: piece, exact: true }).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 5 });
  await page.mouse.up();
}

describe("the position editor on a file's game", () => {
  let bridge;
  let browser;
  let folder;
  let path;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "tarvenel-editor-"));
    path = join(folder, "club.pgn");
    writeFileSync(path, GAME);
    // The command line opens the file's game in a tab linked to the file; auto-save is on.
    bridge = await startBridge([path]);
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  it("asks before an edit drops the moves, and a declined edit changes neither game nor file", async () => {
    const { page, errors } = browser;
    await page.goto(bridge.url);
    await page.locator("[data-notation] [data-move]").nth(2).waitFor();
    const bytes = readFileSync(path);
    await page.getByRole("button", { name: "Edit position" }).click();
    const editor = page.getByTestId("position-editor");
    await editor.waitFor();

    const asked = async () => (await bridge.calls()).filter((c) => c.command === "plugin:dialog|ask").length;
    const declined = async (action) => {
      const before = await asked();
      await bridge.queueDialog("ask", false);
      await action();
      await eventually(async () => (await asked()) === before + 1);
    };
    await declined(() => editor.getByRole("button", { name: "Empty" }).click());
    await declined(() => editor.getByText("Black to move").click());
    await declined(() => editor.getByRole("checkbox", { name: "white O-O", exact: true }).click());
    await declined(async () => dropFromPalette(page, "black queen", await squareCenter(page, "d4")));
    const field = editor.getByRole("textbox", { name: "FEN" });
    await declined(async () => {
      await field.fill("8/8/8/4k3/8/8/8/4K2R w K - 0 1");
      await field.press("Enter");
    });
    // Nothing of the game changed, and nothing was written.
    const kept = await game(page);
    assert.equal(kept.root.children[0].san, "e4");
    assert.equal(kept.root.fen, START);
    assert.equal(await editor.getByRole("checkbox", { name: "white O-O", exact: true }).isChecked(), true);
    assert.equal(await field.inputValue(), START);
    assert.equal((await bridge.calls()).filter((c) => c.command === "write_game").length, 0);
    assert.deepEqual(readFileSync(path), bytes);

    // Agreed: the game starts again from the typed position, and auto-save writes it.
    await bridge.queueDialog("ask", true);
    await field.fill("8/8/8/4k3/8/8/8/4K2R w K - 0 1");
    await field.press("Enter");
    await eventually(async () => readFileSync(path, "utf8").includes('[FEN "8/8/8/4k3/8/8/8/4K2R w K - 0 1"]'));
    assert.doesNotMatch(readFileSync(path, "utf8"), /Nf3/);

    // No moves are left: the next edits ask nothing. A piece dropped on h1 takes the rook's
    // place and with it the castling right; the box follows.
    const before = await asked();
    await dropFromPalette(page, "white knight", await squareCenter(page, "h1"));
    await eventually(async () => (await game(page)).root.fen === "8/8/8/4k3/8/8/8/4K2N w - - 0 1");
    assert.equal(await editor.getByRole("checkbox", { name: "white O-O", exact: true }).isChecked(), false);
    assert.equal(await editor.getByRole("checkbox", { name: "white O-O", exact: true }).isDisabled(), false);
    // Flipped, the palette drops by the board's orientation; off the board nothing happens.
    await page.getByRole("button", { name: /Flip Board/ }).click();
    await page.locator(".cg-wrap.orientation-black").waitFor();
    await dropFromPalette(page, "black pawn", await squareCenter(page, "c6"));
    await eventually(async () => (await game(page)).root.fen === "8/8/2p5/4k3/8/8/8/4K2N w - - 0 1");
    const board = await page.locator("cg-board").boundingBox();
    await dropFromPalette(page, "black rook", { x: board.x + board.width + 30, y: board.y + 10 });
    await editor.getByText("Black to move").click();
    await eventually(async () => (await game(page)).root.fen === "8/8/2p5/4k3/8/8/8/4K2N b - - 0 1");
    assert.equal(await asked(), before);

    // The empty board is not a position to play: the board says why.
    await editor.getByRole("button", { name: "Empty" }).click();
    await page.getByTestId("position-problem").getByText("Empty board").waitFor();
    await editor.getByRole("button", { name: "Start" }).click();
    await eventually(async () => (await game(page)).root.fen === START);
    assert.deepEqual(errors, []);
  });

  it("reads typed FENs, shows why one does not read, and finds openings by name", async () => {
    const { page, errors } = browser;
    const editor = page.getByTestId("position-editor");
    const field = editor.getByRole("textbox", { name: "FEN" });
    await field.fill("rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    await field.press("Enter");
    await editor.getByText("Invalid board").waitFor();
    assert.equal((await game(page)).root.fen, START);
    // Leaving the field puts back the position's FEN.
    await editor.getByRole("button", { name: "Start" }).focus();
    await eventually(async () => (await field.inputValue()) === START);

    await bridge.clearCalls();
    await field.fill("Sicilian");
    // An opening's entry: its name and, below it, its FEN (the typed text's own entry, there
    // until the search answers, has only the first).
    const option = page
      .getByRole("option")
      .filter({ hasText: "Sicilian" })
      .filter({ has: page.locator("p + p") })
      .first();
    await option.waitFor();
    const chosenFen = await option.locator("p").last().textContent();
    await option.click();
    await eventually(async () => (await game(page)).root.fen === chosenFen.trim());
    const { headers } = await game(page);
    assert.equal(headers.variant, undefined, "an opening position is standard chess");
    assert.equal(headers.white, "Alder", "the other headers stay");
    // The same text is searched once.
    await field.fill("Sicilian");
    await option.waitFor();
    const searches = (await bridge.calls()).filter((c) => c.command === "search_opening_name");
    assert.equal(searches.filter((c) => c.args.query === "Sicilian").length, 1);
    assert.deepEqual(errors, []);
  });
});
