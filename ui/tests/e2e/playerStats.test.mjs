// Player statistics and the rating-list dialog in Debian's Chromium against the real core and
// the loopback service server: a player of a small database made by the core's own import,
// and the dialog of the header block for names that need encoding, a missing player and a
// failing service.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { answerFideSearches } from "../support/fide-answers.mjs";
import { startServiceServer } from "../support/service-server.mjs";

const PLAYER = "Alder, Ann";
const SICILIAN = "1. e4 c5 2. Nf3 d6";
const FRENCH = "1. e4 e6 2. d4 d5";
const QUEENS_PAWN = "1. d4 d5";
const statsGame = ({ date, white, result, elo, moves }) =>
  `[Event "Club"]\n[Site "https://lichess.org/abcdefgh"]\n[Date "${date}"]\n` +
  `[White "${white ? PLAYER : "Birch"}"]\n[Black "${white ? "Birch" : PLAYER}"]\n[Result "${result}"]\n` +
  `[WhiteElo "${white ? elo : 1400}"]\n[BlackElo "${white ? 1400 : elo}"]\n[TimeControl "180+2"]\n\n${moves} ${result}\n\n`;
/**
 * 44 games of the player: one a month from January 2021 to April 2024 with White (won, rated
 * 1500 up to 1539); two with Black on one day (rated 1500 and 1520, won and drawn); one of
 * March 2024 without its day and one without any date, both lost.
 */
const STATS_PGN = [
  ...Array.from({ length: 40 }, (_, i) => {
    const date = `${2021 + Math.floor(i / 12)}.${String((i % 12) + 1).padStart(2, "0")}.15`;
    return statsGame({ date, white: true, result: "1-0", elo: 1500 + i, moves: SICILIAN });
  }),
  statsGame({ date: "2024.04.20", white: false, result: "0-1", elo: 1500, moves: FRENCH }),
  statsGame({ date: "2024.04.20", white: false, result: "1/2-1/2", elo: 1520, moves: FRENCH }),
  statsGame({ date: "2024.03.??", white: true, result: "0-1", elo: 1600, moves: SICILIAN }),
  statsGame({ date: "????.??.??", white: false, result: "1-0", elo: 1600, moves: QUEENS_PAWN }),
].join("");

const headerGame = (white, black) =>
  `[Event "Club"]\n[White "${white}"]\n[Black "${black}"]\n[Result "*"]\n\n1. e4 e5 *\n`;

describe("player statistics and the rating-list dialog", () => {
  let bridge;
  let browser;
  let services;
  let page;
  before(async () => {
    services = await startServiceServer();
    bridge = await startBridge([
      "--service",
      `lichess=${services.url}/lichess`,
      "--service",
      `fide=${services.url}/fide`,
    ]);
    browser = await openBrowser();
    page = browser.page;
    await page.goto(bridge.url);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  const importGame = async (pgn) => {
    const newTab = page.getByRole("button", { name: "New tab" });
    if ((await page.locator('[data-page="Launcher"]:visible').count()) === 0) await newTab.click();
    await page.locator('[data-page="Launcher"]:visible [data-card="import"]').getByRole("button").click();
    const dialog = page.getByRole("dialog", { name: "Import game" });
    await dialog.getByRole("textbox", { name: "PGN game" }).fill(pgn);
    await dialog.getByRole("button", { name: "Import" }).click();
    await page.locator("[data-header-editor]:visible").waitFor();
  };
  const dialog = () => page.getByRole("dialog", { name: "FIDE Player Info" });
  const lookUp = async (side) => {
    await page.locator(`[data-header-editor]:visible [data-fide-label="${side}"]`).click();
    return shownRecord();
  };
  const shownRecord = async () => {
    await dialog().waitFor();
    await eventually(async () => !(await dialog().innerText()).includes("Loading..."));
    return dialog().innerText();
  };
  const close = async () => {
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "hidden" });
  };
  const searched = () =>
    services.requests
      .filter((r) => r.method === "GET" && r.url.startsWith("/lichess/api/fide/"))
      .map((r) => new URL(r.url, services.url));

  // Games wait for an idle moment before they are stored; leaving the page writes them at once.
  const stored = async (key) => {
    await page.evaluate(() => window.dispatchEvent(new Event("pagehide")));
    return page.evaluate((k) => JSON.parse(sessionStorage.getItem(k) ?? "null"), key);
  };
  const stats = () => page.locator(`[data-player-stats="${PLAYER}"]`);
  const bars = () => stats().locator("[data-monthly-chart] .recharts-bar-rectangle");
  const barLabels = () => stats().locator("[data-monthly-chart] .recharts-xAxis .recharts-cartesian-axis-tick-value");

  it("shows a player's games: totals, months and years, ratings by day, openings by colour", async () => {
    const pgn = join(bridge.home, "club.pgn");
    const db = join(bridge.dataFolder, "db", "Club.db3");
    writeFileSync(pgn, STATS_PGN);
    await page.evaluate(
      ([file, dbPath]) =>
        window.tarvenelBridge.invoke("convert_pgn", {
          file,
          dbPath,
          timestamp: null,
          title: "Club",
          description: null,
        }),
      [pgn, db],
    );
    await page.goto(bridge.address("/databases/"));
    await page.locator(`[data-database="${db}"]`).click();
    await page.getByRole("button", { name: "Explore" }).click();
    await page.getByRole("tab", { name: "Players" }).click();
    await page.getByRole("row").filter({ hasText: PLAYER }).click();
    await stats().locator("[data-overview]").waitFor();

    // The rating list is asked for the name as it stands, comma and all.
    answerFideSearches(services);
    await stats().getByRole("button", { name: "FIDE info" }).click();
    assert.match(await shownRecord(), /Player not found/);
    await close();
    assert.deepEqual(
      searched().map((u) => u.searchParams.get("q")),
      [PLAYER],
    );
    services.clear();

    // Overview: every game counts in the totals; the chart places the games of known months.
    assert.equal(await stats().locator("[data-overview] [data-total]").innerText(), "44 Games");
    const labels = await stats().locator("[data-overview] [data-result-bar]").innerText();
    assert.equal(labels.trim(), "93.2%"); // 41 won; 1 drawn and 2 lost are below 15 %
    await eventually(async () => (await bars().count()) === 4);
    assert.deepEqual(await barLabels().allTextContents(), ["2021", "2022", "2023", "2024"]);
    await bars().first().hover();
    const tip = stats().locator("[data-bar-tooltip]");
    await tip.waitFor();
    assert.match(await tip.innerText(), /^2021\s+Games : 12\s+Click to see the month details\.$/);
    await bars().first().click();
    await eventually(async () => (await bars().count()) === 12);
    assert.equal((await barLabels().allTextContents())[0], "2021-01");
    await bars().nth(3).hover();
    await eventually(async () => /return to the years view/.test(await tip.innerText()));
    await bars().nth(3).click();
    await eventually(async () => (await bars().count()) === 4);

    // Ratings: one point a day (the day of two games at its higher rating), none from the
    // games of unknown days; the axis from 1500 to 1550.
    await stats().getByRole("tab", { name: "Ratings" }).click();
    const ratings = stats().locator("[data-ratings]");
    await ratings.locator("[data-rating-chart] .recharts-area-area").first().waitFor();
    assert.equal(await ratings.locator("[data-total]").innerText(), "44 Games");
    assert.equal(await ratings.locator("[data-rating-chart] .recharts-area-dot").count(), 41);
    const ticks = await ratings
      .locator("[data-rating-chart] .recharts-yAxis .recharts-cartesian-axis-tick-value")
      .allTextContents();
    assert.equal(ticks[0], "1500");
    assert.equal(ticks.at(-1), "1550");
    // Nothing was played in the last week before today.
    await ratings.getByRole("tab", { name: "7 days" }).click();
    assert.equal(await ratings.locator("[data-total]").innerText(), "0 Games");
    await ratings.getByRole("tab", { name: "All time" }).click();
    assert.equal(await ratings.locator("[data-total]").innerText(), "44 Games");

    // Openings: White's one line; Black's two, by share.
    await stats().getByRole("tab", { name: "Openings" }).click();
    const entries = stats().locator("[data-openings-list] [data-opening]");
    await entries.first().waitFor();
    const rows = await entries.evaluateAll((list) =>
      list.map((e) => [e.dataset.colour, e.dataset.opening, e.querySelector("[data-share]").textContent]),
    );
    assert.equal(rows.length, 3);
    const white = rows.filter((r) => r[0] === "white");
    assert.equal(white.length, 1);
    assert.match(white[0][1], /^Sicilian Defense/);
    assert.equal(white[0][2], "100.00%");
    const black = rows.filter((r) => r[0] === "black");
    assert.deepEqual(
      black.map((r) => r[2]),
      ["66.67%", "33.33%"],
    );
    assert.match(black[0][1], /^French Defense/);

    // A name opens its line in a new board tab, at the line's end, seen from its colour.
    const french = black[0][1];
    await entries.filter({ hasText: french }).getByText(french, { exact: true }).click();
    await page.locator("[data-tab-page]:visible [data-header-editor]").waitFor();
    const tabs = await stored("tabs");
    const opened = tabs.find((t) => t.name === french);
    assert.ok(opened, JSON.stringify(tabs));
    const game = await stored(opened.value);
    assert.equal(game.state.headers.orientation, "black");
    const line = [];
    for (let node = game.state.root.children[0]; node; node = node.children[0]) line.push(node.san);
    assert.deepEqual(line.slice(0, 2), ["e4", "e6"]);
    assert.deepEqual(
      game.state.position,
      line.map(() => 0),
    );
    assert.deepEqual(browser.errors, []);
  });

  it("looks up names holding ',', '&' and '#' whole, and links the profile of a numeric id", async () => {
    answerFideSearches(services);
    await importGame(headerGame("Carlsen, Magnus", "Smith & Jones"));

    const white = await lookUp("White");
    assert.match(white, /Carlsen, Magnus\s*GM/);
    assert.doesNotMatch(white, /Closest match/);
    assert.match(white, /Sex: M[\s\S]*Born: 1990/);
    assert.match(white, /Standard\s*2831[\s\S]*Rapid\s*2823[\s\S]*Blitz\s*2886/);
    assert.equal(await dialog().locator('[data-federation="NOR"]').getAttribute("aria-label"), "Norway");
    await bridge.clearCalls();
    await dialog().getByRole("link", { name: "FIDE profile" }).click();
    await eventually(async () => (await bridge.calls()).some((c) => c.command === "plugin:shell|open"));
    const opened = (await bridge.calls()).filter((c) => c.command === "plugin:shell|open").map((c) => c.args.path);
    assert.deepEqual(opened, [`${services.url}/fide/profile/1503014`]);
    await close();

    const black = await lookUp("Black");
    assert.match(black, /Smith, Anna/);
    assert.match(black, /Closest match to Smith & Jones/);
    assert.match(black, /Standard\s*1850[\s\S]*Rapid\s*Not Rated[\s\S]*Blitz\s*Not Rated/);
    assert.equal(await dialog().locator('[data-federation="ENG"]').getAttribute("aria-label"), "England");
    await close();

    await importGame(headerGame("Player #2", "1503014"));
    const hashed = await lookUp("White");
    assert.match(hashed, /Player #2/);
    // An id that is not a number gives no profile link.
    assert.equal(await dialog().getByRole("link", { name: "FIDE profile" }).count(), 0);
    await close();
    assert.match(await lookUp("Black"), /Carlsen, Magnus/);
    await close();

    assert.deepEqual(
      searched().map((u) => [u.pathname, u.searchParams.get("q")]),
      [
        ["/lichess/api/fide/player", "Carlsen, Magnus"],
        ["/lichess/api/fide/player", "Smith & Jones"],
        ["/lichess/api/fide/player", "Player #2"],
        ["/lichess/api/fide/player/1503014", null],
      ],
    );
    assert.ok(
      services.requests.filter((r) => r.method === "GET").every((r) => r.headers.accept === "application/json"),
    );
  });

  it("says when no player is found, and shows a failing service as an error", async () => {
    services.clear();
    answerFideSearches(services);
    await importGame(headerGame("Nobody Known", "999"));
    assert.match(await lookUp("White"), /Player not found/);
    await close();
    assert.match(await lookUp("Black"), /Player not found/);
    await close();

    services.fail("/lichess/api/fide/player");
    const failed = await lookUp("White");
    assert.match(failed, /There was an error searching for Nobody Known\n.*500/);
    assert.doesNotMatch(failed, /Player not found/);
    await close();
    assert.deepEqual(browser.errors, []);
  });
});
