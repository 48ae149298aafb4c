// The database view in Debian's Chromium against the real core, on small databases that the
// core itself builds from PGN: sorting, paging, filters, a game opened on a board, deletions,
// odd titles in the address, and the view's record across a reload.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const RESULTS = ["1-0", "0-1", "1/2-1/2"];
const MOVES = ["1. e4 e5", "1. d4 d5 2. c4", "1. c4"];
/** 30 dated, rated games of the event "Club" and 2 games without date, rating, event or site. */
function clubPgn() {
  let text = "";
  for (let i = 0; i < 30; i++) {
    const result = RESULTS[i % 3];
    text +=
      `[Event "Club"]\n[Site "Hall"]\n[Date "2020.01.${String(i + 1).padStart(2, "0")}"]\n` +
      `[White "W${i % 5}"]\n[Black "B${i % 4}"]\n[WhiteElo "${2000 + i}"]\n[BlackElo "${1900 + i}"]\n` +
      `[TimeControl "300"]\n[Result "${result}"]\n\n${MOVES[i % 3]} ${result}\n\n`;
  }
  for (const white of ["Nodate One", "Nodate Two"])
    text += `[White "${white}"]\n[Black "B9"]\n[Result "*"]\n\n1. g3 *\n\n`;
  return text;
}

describe("the database view", () => {
  let bridge;
  let browser;
  let dbFolder;
  const call = (command, args) =>
    browser.page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);
  const table = (name) => browser.page.locator(`[data-table="${name}"]`);
  /** The cells of the drawn rows of a table, once its answer is in. */
  const rows = async (name) => {
    await table(name).and(browser.page.locator(":not([data-loading])")).waitFor();
    return table(name)
      .locator("[data-row]")
      .evaluateAll((list) =>
        list
          .sort((a, b) => Number(a.dataset.row) - Number(b.dataset.row))
          .map((row) =>
            [...row.querySelectorAll('[role="gridcell"]')].map((c) => c.innerText.replace(/\s+/g, " ").trim()),
          ),
      );
  };
  const lastCall = async (command) => (await bridge.calls()).filter((c) => c.command === command).at(-1);
  const total = (name) => table(name).locator("[data-total]").innerText();
  const rowId = async (name) => (await rows(name))[0][0];

  async function makeDatabase(file, title, pgn) {
    const source = join(bridge.home, `${file}.pgn`);
    writeFileSync(source, pgn);
    await call("convert_pgn", { file: source, dbPath: join(dbFolder, file), timestamp: null, title, description: "" });
  }

  async function openView(file) {
    const { page } = browser;
    await page.evaluate(() => sessionStorage.removeItem("database-view"));
    await page.goto(bridge.address("/databases/"));
    await page.locator(`[data-database="${join(dbFolder, file)}"]`).dblclick();
    await page.locator(`[data-database-view="${join(dbFolder, file)}"]`).waitFor();
  }

  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
    dbFolder = join(bridge.dataFolder, "db");
    await browser.page.goto(bridge.url);
    await makeDatabase("club.db3", "Club", clubPgn());
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("puts odd titles in the address as one segment, and keeps the view across a reload", async () => {
    const { page } = browser;
    for (const [file, title] of [
      ["slash.db3", "Club/2024 #1?"],
      ["percent.db3", "100% 50%25 a+b"],
    ]) {
      await makeDatabase(file, title, clubPgn());
      await openView(file);
      assert.equal(new URL(page.url()).pathname, `/databases/${encodeURIComponent(title)}`);
      assert.equal(await page.locator("[data-view-title]").innerText(), title);
      await page.reload();
      assert.equal(await page.locator("[data-view-title]").innerText(), title);
      // While it is selected, the list of databases leads back to it.
      await page.goto(bridge.address("/databases/"));
      await page.locator(`[data-database-view="${join(dbFolder, file)}"]`).waitFor();
      assert.equal(new URL(page.url()).pathname, `/databases/${encodeURIComponent(title)}`);
    }
    await page.getByRole("button", { name: "Back to the databases" }).click();
    await page.locator('[data-page="Databases"]').waitFor();
    assert.equal(
      JSON.parse(await page.evaluate(() => sessionStorage.getItem("database-view"))).state.database,
      undefined,
    );
  });

  it("sorts and pages the games in the core, shows missing texts empty, and a filter returns to page 1", async () => {
    const { page } = browser;
    await openView("club.db3");
    await eventually(async () => (await total("games")) === "32 in all");
    // Newest first by default; games without a date come last.
    assert.deepEqual((await rows("games"))[0], ["W4 2029", "B1 1929", "2020.01.30", "½-½", "1", "Club", "Hall"]);

    await table("games").locator('[data-column="date"] button').click();
    const oldest = await rows("games");
    // Missing date, ratings, event and site: empty cells, never "null".
    assert.deepEqual(oldest[0].slice(0, 5), ["Nodate One", "B9", "", "*", "1"]);
    assert.ok(!oldest.flat().some((cell) => /null|undefined|NaN/.test(cell)), JSON.stringify(oldest));
    assert.equal(oldest[2][2], "2020.01.01");
    assert.equal(oldest.find((r) => r[2] === "2020.01.03")[3], "½-½");

    await page.getByRole("textbox", { name: "Records per page" }).click();
    await page.getByRole("option", { name: "10", exact: true }).click();
    await page.getByRole("button", { name: "3", exact: true }).click();
    assert.deepEqual(
      (await rows("games")).map((r) => r[2]),
      Array.from({ length: 10 }, (_, i) => `2020.01.${String(i + 19).padStart(2, "0")}`),
    );
    const paged = (await lastCall("get_games")).args.query;
    assert.deepEqual(paged.options, { skipCount: false, page: 3, pageSize: 10, sort: "date", direction: "asc" });
    assert.equal(paged.range1, null);
    assert.equal(paged.sides, "WhiteBlack");

    // The record survives a reload: the same page of the same order.
    await page.reload();
    assert.equal((await rows("games"))[0][2], "2020.01.19");

    await page.getByRole("button", { name: "More filters" }).click();
    await page.getByRole("textbox", { name: "Result" }).click();
    await page.getByRole("option", { name: "White wins" }).click();
    await eventually(async () => (await total("games")) === "10 in all");
    assert.deepEqual(
      (await rows("games")).map((r) => r[3]),
      Array.from({ length: 10 }, () => "1-0"),
    );
    assert.equal((await lastCall("get_games")).args.query.options.page, 1);
    await page.getByRole("textbox", { name: "Result" }).click();
    await page.getByRole("button", { name: "More filters" }).click();
  });

  it("opens a game in a new analysis tab", async () => {
    const { page } = browser;
    await openView("club.db3");
    await table("games").locator('[data-row="1"]').dblclick();
    await page.waitForURL((url) => url.pathname === "/");
    const tabs = await page.evaluate(() => JSON.parse(sessionStorage.getItem("tabs")));
    const opened = tabs.find((t) => t.name === "W3 - B0");
    assert.equal(opened?.type, "analysis", JSON.stringify(tabs));
    const game = await page.evaluate((id) => {
      window.dispatchEvent(new Event("pagehide"));
      return JSON.parse(sessionStorage.getItem(id)).state;
    }, opened.value);
    assert.equal(game.root.children[0].san, "d4");
    assert.equal(game.root.children[0].children[0].children[0].san, "c4");
    assert.deepEqual([game.headers.white, game.headers.white_elo, game.headers.date], ["W3", 2028, "2020.01.29"]);
  });

  it("deletes a game only when the question is answered yes, then reads the page afresh", async () => {
    const { page } = browser;
    await openView("club.db3");
    await table("games").locator('[data-row="0"]').click();
    const card = page.locator("[data-game-card]");
    const id = Number(await card.getAttribute("data-game-card"));
    await bridge.clearCalls();

    await bridge.queueDialog("ask", false);
    await card.getByRole("button", { name: "Delete game" }).click();
    await eventually(async () => (await bridge.calls()).some((c) => c.command === "plugin:dialog|ask"));
    assert.equal(await lastCall("delete_db_game"), undefined);

    await bridge.queueDialog("ask", true);
    await card.getByRole("button", { name: "Delete game" }).click();
    await eventually(async () => (await total("games")) === "31 in all");
    assert.deepEqual((await lastCall("delete_db_game")).args, { file: join(dbFolder, "club.db3"), gameId: id });
    assert.equal((await rows("games"))[0][2], "2020.01.29");
    await page.locator('[data-preview="none"]').waitFor();
    // The databases page counts afresh too.
    await page.getByRole("button", { name: "Back to the databases" }).click();
    await eventually(async () =>
      /31/.test(await page.locator(`[data-database="${join(dbFolder, "club.db3")}"]`).innerText()),
    );
  });

  it("shows a deletion that fails, and keeps the game", async () => {
    const { page } = browser;
    // A database whose folder becomes a regular file once its page is shown (CI runs as root).
    const folder = join(bridge.home, "moved");
    mkdirSync(folder);
    const file = join(folder, "gone.db3");
    writeFileSync(join(bridge.home, "gone.pgn"), clubPgn());
    await call("convert_pgn", {
      file: join(bridge.home, "gone.pgn"),
      dbPath: file,
      timestamp: null,
      title: "Gone",
      description: "",
    });
    const entry = { type: "success", ...(await call("get_db_info", { file })), file };
    await page.evaluate(
      (database) => sessionStorage.setItem("database-view", JSON.stringify({ state: { database }, version: 0 })),
      entry,
    );
    await page.goto(bridge.address("/databases/Gone"));
    await table("games").locator('[data-row="0"]').click();
    await call("delete_database", { file });
    rmSync(folder, { recursive: true });
    writeFileSync(folder, "a file where the folder was");

    await bridge.queueDialog("ask", true);
    await page.locator("[data-game-card]").getByRole("button", { name: "Delete game" }).click();
    const notice = page.getByRole("alert").filter({ hasText: "Error" });
    await notice.waitFor();
    assert.match(await notice.innerText(), /unable to open database file: .*gone\.db3/);
    assert.equal(await total("games"), "32 in all");
    await page.locator("[data-game-card]").waitFor();
  });

  it("finds players by name from page 1 and tournaments with their points", async () => {
    const { page } = browser;
    await openView("club.db3");
    await page.getByRole("tab", { name: "Players" }).click();
    await page.getByRole("textbox", { name: "Records per page" }).click();
    await page.getByRole("option", { name: "10", exact: true }).click();
    await page.getByRole("button", { name: "2", exact: true }).click();
    await eventually(async () => (await lastCall("get_players"))?.args.query.options.page === 2);
    await page.getByRole("textbox", { name: "Search player" }).fill("W1");
    await eventually(async () => (await rows("players")).length === 1);
    assert.equal((await lastCall("get_players")).args.query.options.page, 1);
    await table("players").locator('[data-row="0"]').click();
    // The statistics of W1's six games (all with a date, a site and a time control).
    const stats = page.locator('[data-player-stats="W1"]');
    await eventually(async () => (await stats.locator("[data-total]").innerText()) === "6 Games");
    assert.equal((await lastCall("get_players_game_info")).args.id, Number(await rowId("players")));

    await page.getByRole("tab", { name: "Tournaments" }).click();
    await table("tournaments").locator('[data-row="0"]').click();
    // The count comes with the games, after the table is drawn.
    await eventually(async () => (await total("tournament-games")) === "29 in all");
    await page.getByRole("tab", { name: "Leaderboard" }).click();
    // 29 games left; ties go by name.
    assert.deepEqual((await rows("leaderboard")).slice(0, 5), [
      ["1", "B0", "4"],
      ["2", "B1", "4"],
      ["3", "B2", "3.5"],
      ["4", "B3", "3"],
      ["5", "W0", "3"],
    ]);
    assert.deepEqual(browser.errors, []);
  });
});
