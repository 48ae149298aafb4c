// What the board, the lists and the game's fields show in Debian's Chromium: the chosen piece
// set and board image on every board, the database view's preview included, list rows whose
// text stays inside them at the window's sizes, and no rating where none is known.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { startBridge } from "../support/bridge.mjs";
import { makeChampionships, openDatabaseView } from "../support/tour.mjs";

describe("what the boards, lists and fields show", () => {
  let bridge;
  let browser;
  let database;
  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
    await browser.page.goto(bridge.url);
    database = await makeChampionships(browser.page, bridge);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("draws the chosen piece set and board image on the boards and in the game preview", async () => {
    const { page } = browser;
    await page.evaluate(() => {
      localStorage.setItem("piece-set", JSON.stringify("alpha"));
      localStorage.setItem("board-image", JSON.stringify("green.svg"));
    });
    const alpha = await (await fetch(bridge.address("/pieces/alpha.css"))).text();
    /** The picture of the white pawn and of the squares of the first board under `scope`. */
    const drawn = (scope) =>
      page
        .locator(`${scope} cg-board`)
        .first()
        .evaluate((board) => ({
          pawn: getComputedStyle(board.querySelector("piece.pawn.white")).backgroundImage,
          squares: getComputedStyle(board).backgroundImage,
        }));
    const alphaPawn = (picture) => {
      const data = /base64,([A-Za-z0-9+/=]+)/.exec(picture)?.[1];
      return Boolean(data) && alpha.includes(data);
    };

    await page.goto(new URL("/", bridge.url).href);
    await page.locator('[data-card="analysis"] button').click();
    await page.locator("cg-board piece.pawn.white").first().waitFor();
    const board = await drawn("");
    assert.ok(alphaPawn(board.pawn), board.pawn.slice(0, 80));
    assert.match(board.squares, /\/board\/green\.svg/);

    await openDatabaseView(page, bridge, database);
    await page.locator('[data-table="games"] [data-row]').first().click();
    await page.locator("[data-game-preview] cg-board piece.pawn.white").first().waitFor();
    const preview = await drawn("[data-game-preview]");
    assert.ok(alphaPawn(preview.pawn), preview.pawn.slice(0, 80));
    assert.match(preview.squares, /\/board\/green\.svg/);
  });

  it("keeps every cell's text inside its row in the games, players and tournaments lists", async () => {
    const { page } = browser;
    for (const [width, height] of [
      [1200, 800],
      [1600, 1000],
    ]) {
      await page.setViewportSize({ width, height });
      await openDatabaseView(page, bridge, database);
      for (const list of ["games", "players", "tournaments"]) {
        await page.getByRole("tab", { name: list[0].toUpperCase() + list.slice(1) }).click();
        const rows = page.locator(`[data-table="${list}"] [data-row]`);
        await rows.first().waitFor();
        // The lines of text of each cell against its row's box: a wrapped text runs out of it.
        const spills = await rows.evaluateAll((all) =>
          all.flatMap((row) => {
            const box = row.getBoundingClientRect();
            return [...row.querySelectorAll('[role="gridcell"]')]
              .filter((cell) => {
                const text = document.createRange();
                text.selectNodeContents(cell);
                const lines = text.getBoundingClientRect();
                return cell.innerText.trim() && (lines.top < box.top - 0.5 || lines.bottom > box.bottom + 0.5);
              })
              .map((cell) => `row ${row.dataset.row}: ${cell.innerText.replace(/\s+/g, " ")}`);
          }),
        );
        assert.deepEqual(spills, [], `${list} at ${width} x ${height}`);
      }
    }
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  it("shows an unknown rating, read from PGN as 0, as the empty field under its placeholder", async () => {
    const { page } = browser;
    const fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const root = { fen, move: null, san: null, children: [], score: null, shapes: [], annotations: [], comment: "" };
    const headers = { id: 0, fen, white: "Spassky", black: "Fischer", white_elo: 2660, black_elo: 0, result: "*" };
    await page.goto(bridge.url);
    await page.evaluate(
      (game) => {
        sessionStorage.clear();
        sessionStorage.setItem(
          "tabs",
          JSON.stringify([{ name: "Analysis Board", value: "e1000000", type: "analysis" }]),
        );
        sessionStorage.setItem("activeTab", JSON.stringify("e1000000"));
        sessionStorage.setItem("e1000000", JSON.stringify(game));
      },
      { state: { dirty: false, position: [], root: { ...root, halfMoves: 0 }, headers }, version: 0 },
    );
    await page.reload();
    await page.getByRole("tab", { name: "Info", exact: true }).click();
    const black = page.getByRole("textbox", { name: "Black rating" });
    assert.equal(await black.inputValue(), "");
    assert.equal(await black.getAttribute("placeholder"), "Unknown ELO");
    assert.equal(await page.getByRole("textbox", { name: "White rating" }).inputValue(), "2660");
  });
});
