// The board's database panel in Debian's Chromium against the real core and the loopback
// services: the reference database's statistics and games with the search's progress, the
// online explorer's sources and options, its failures, and late answers for an old position.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { startServiceServer } from "../support/service-server.mjs";

const TAB = "0a1b2c3d";
const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
const KQK = "7k/8/8/8/8/8/8/KQ6 w - - 0 1";

// Enough games for the core to report its progress (it does so every 10,000 games).
const OPENINGS = [
  { moves: "1. e4 e5 2. Nf3 Nc6", result: "1-0", count: 5000 },
  { moves: "1. e4 c5", result: "0-1", count: 2000 },
  { moves: "1. d4 d5 2. c4", result: "1/2-1/2", count: 4000 },
  { moves: "1. c4", result: "1-0", count: 1000 },
];

function referencePgn() {
  let text = "";
  let n = 0;
  for (const { moves, result, count } of OPENINGS)
    for (let i = 0; i < count; i++, n++)
      text += `[Event "Club ${n % 7}"]\n[White "White ${n % 50}"]\n[Black "Black ${n % 40}"]\n[WhiteElo "${1500 + (n % 500)}"]\n[Date "2020.01.${String(1 + (n % 28)).padStart(2, "0")}"]\n[Result "${result}"]\n\n${moves} ${result}\n\n`;
  return text;
}

/** A stored game from `fen` (by default the start position with the main line 1. e4), on show
 * at `position`. */
function storedGame(position, fen) {
  const node = (fen, extra) => ({ fen, children: [], score: null, shapes: [], annotations: [], comment: "", ...extra });
  const e4 = node(AFTER_E4, { move: { from: 12, to: 28 }, san: "e4", halfMoves: 1 });
  const root = fen
    ? node(fen, { move: null, san: null, halfMoves: 0 })
    : node(START, { move: null, san: null, halfMoves: 0, children: [e4] });
  const headers = { id: 0, fen: root.fen, white: "", black: "", event: "", site: "", result: "*" };
  return { state: { dirty: false, position, root, headers, report: { inProgress: false } }, version: 0 };
}

describe("the database panel", () => {
  let bridge;
  let browser;
  let services;
  let reference;
  const panel = () => browser.page.locator("[data-database-panel]");
  const statsRows = async () =>
    panel()
      .locator("[data-stats] tbody tr")
      .evaluateAll((rows) =>
        rows.map((r) => [r.dataset.move, r.querySelectorAll("td")[1].innerText.replace(/\s+/g, " ")]),
      );
  const explorerAsked = () => services.requests.map((r) => r.url).filter((u) => u.startsWith("/explorer/"));

  /** Opens the tab with the given settings and side panel (null: the default one), on the start
   * position or after 1. e4 unless a FEN is given. */
  async function openPanel({ settings = {}, position = [], fen, sidePanel = "Database" } = {}) {
    const { page } = browser;
    if (!page.url().startsWith(bridge.url)) await page.goto(bridge.url);
    await page.evaluate(
      ({ tab, game, settings }) => {
        // The last test's game, still waiting to be stored, is stored now and then cleared.
        window.dispatchEvent(new Event("pagehide"));
        sessionStorage.clear();
        localStorage.clear();
        sessionStorage.setItem("tabs", JSON.stringify([{ name: "Analysis Board", value: tab, type: "analysis" }]));
        sessionStorage.setItem("activeTab", JSON.stringify(tab));
        sessionStorage.setItem(tab, JSON.stringify(game));
        for (const [key, value] of Object.entries(settings)) localStorage.setItem(key, JSON.stringify(value));
      },
      { tab: TAB, game: storedGame(position, fen), settings },
    );
    await page.reload();
    await page.locator("cg-board piece").first().waitFor();
    if (sidePanel) await page.getByRole("tab", { name: sidePanel, exact: true }).click();
    if (sidePanel === "Database") await panel().waitFor();
  }

  const chooseSource = (name) => panel().getByText(name, { exact: true }).click();
  const subPanel = (name) => panel().getByRole("tab", { name, exact: true });

  before(async () => {
    services = await startServiceServer();
    const names = ["explorer", "lichess", "tablebase", "chessdb"];
    bridge = await startBridge(names.flatMap((name) => ["--service", `${name}=${services.url}/${name}`]));
    browser = await openBrowser();
    await browser.page.goto(bridge.url);
    const pgn = join(bridge.home, "reference.pgn");
    writeFileSync(pgn, referencePgn());
    reference = join(bridge.dataFolder, "db", "Reference.db3");
    const imported = await browser.page.evaluate(
      ([file, dbPath]) =>
        window.tarvenelBridge.invoke("convert_pgn", {
          file,
          dbPath,
          timestamp: null,
          title: "Reference",
          description: null,
        }),
      [pgn, reference],
    );
    assert.ok(imported, "the reference database was made");
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  it("asks for a reference database when none is chosen", async () => {
    await openPanel();
    await panel().locator("[data-no-reference]").waitFor();
    assert.match(await panel().locator("[data-no-reference]").innerText(), /No reference database is selected/);
  });

  it("shows the reference database's moves, most played first, with the search's progress", async () => {
    const { page } = browser;
    await openPanel({ settings: { "reference-database": reference }, sidePanel: null });
    // Listening before the panel opens and starts its search.
    await page.evaluate(async (tab) => {
      window.progressSeen = [];
      await window.tarvenelBridge.listen(
        "search_progress",
        ({ payload }) => payload.id === tab && window.progressSeen.push(payload),
      );
    }, TAB);
    await page.getByRole("tab", { name: "Database", exact: true }).click();
    await panel().locator("[data-stats]").waitFor();
    assert.deepEqual(await statsRows(), [
      ["e4", "58% 7,000"],
      ["d4", "33% 4,000"],
      ["c4", "8% 1,000"],
      ["total", "100% 12,000"],
    ]);
    assert.equal(await panel().locator("[data-matches]").innerText(), "12,000 matches");
    const seen = await page.evaluate(() => window.progressSeen);
    assert.ok(seen.length >= 1 && seen.every((p) => p.progress > 0 && p.progress <= 100), JSON.stringify(seen));
    assert.equal(await panel().locator("[data-search-progress]").getAttribute("data-search-progress"), "idle");

    // A click plays the move; the panel follows the new position.
    await panel().locator('[data-stats] tr[data-move="e4"]').click();
    await eventually(async () => (await statsRows())[0]?.[0] === "e5");
    assert.deepEqual(
      (await statsRows()).map(([move]) => move),
      ["e5", "c5", "total"],
    );

    await subPanel("Games").click();
    await panel().locator("[data-games] tbody tr").first().waitFor();
    const firstGame = await panel().locator("[data-games] tbody tr").first().innerText();
    assert.match(firstGame, /White \d+[\s\S]*Black \d+/);
  });

  it("searches a pattern with the local options, and opens a game in a new tab", async () => {
    const { page } = browser;
    await openPanel({ settings: { "reference-database": reference } });
    await panel().locator("[data-stats]").waitFor();
    await subPanel("Options").click();
    await panel().getByLabel("Result:").click();
    await page.getByRole("option", { name: "Black Won" }).click();
    await panel().getByRole("button", { name: "Empty" }).click();
    // A partial search has no statistics; the games show in their place.
    await subPanel("Games").click();
    assert.equal(await subPanel("Stats").isDisabled(), true);
    await panel().locator("[data-games] tbody tr").first().waitFor();
    const results = await panel()
      .locator("[data-games] tbody tr")
      .evaluateAll((rows) => rows.map((r) => r.querySelectorAll("td")[4].innerText));
    assert.ok(results.length > 0 && results.every((r) => r === "0-1"), JSON.stringify(results));
    await panel().locator("[data-games] tbody tr").first().getByRole("button", { name: "Open game" }).click();
    await eventually(async () => (await page.getByRole("tab", { name: /^White \d+ - Black \d+$/ }).count()) === 1);
  });

  it("asks the explorer for all Lichess games with the options in order, and lists the sample games", async () => {
    services.clear();
    await openPanel({
      settings: { "lichess-all-options": { speeds: ["blitz", "rapid"], ratings: [2200, 2500], since: "2024-03" } },
    });
    await chooseSource("Lichess all");
    await panel().locator('[data-stats] tr[data-move="Nf3"]').waitFor();
    assert.deepEqual(
      (await statsRows()).map(([move]) => move),
      ["e4", "d4", "Nf3", "total"],
    );
    // Figurines, as the notation setting "symbols" asks.
    assert.equal(await panel().locator('[data-stats] tr[data-move="Nf3"] td').first().innerText(), "♘f3");
    assert.deepEqual(explorerAsked(), [
      `/explorer/lichess?fen=${encodeURIComponent(START)}&speeds=blitz,rapid&ratings=2200,2500&since=2024-3`,
    ]);
    await subPanel("Games").click();
    await panel().locator("[data-games] tbody tr").first().waitFor();
    assert.equal(await panel().locator("[data-games] tbody tr").count(), 1);
    assert.match(await panel().locator("[data-games] tbody tr").innerText(), /Alder[\s\S]*2410[\s\S]*Birch[\s\S]*1-0/);

    // Nothing is asked while the options are shown; the last rating group stays on.
    await subPanel("Options").click();
    const ratings = panel().locator('[data-toggles="ratings"]');
    await ratings.getByText("2200", { exact: true }).click();
    await ratings.getByText("2500", { exact: true }).click();
    const stored = await browser.page.evaluate(() => JSON.parse(localStorage.getItem("lichess-all-options")));
    assert.deepEqual(stored.ratings, [2500]);
    await panel().getByLabel("Player").fill("Anna Maria&co");
    assert.equal(explorerAsked().length, 1);
    await subPanel("Stats").click();
    await eventually(() => explorerAsked().length === 2);
    assert.equal(
      explorerAsked()[1],
      `/explorer/player?fen=${encodeURIComponent(START)}&player=Anna%20Maria%26co&color=white&speeds=blitz,rapid&ratings=2500&since=2024-3`,
    );
    // The player's search streams JSON lines; the last complete one counts.
    await eventually(async () => (await statsRows()).map(([m]) => m).join() === "e4,c4,total");
  });

  it("asks for masters' games with the current position and no player", async () => {
    services.clear();
    await openPanel({ position: [0], settings: { "lichess-all-options": { player: "Alder", color: "white" } } });
    await chooseSource("Lichess masters");
    await panel().locator('[data-stats] tr[data-move="c5"]').waitFor();
    assert.deepEqual(explorerAsked(), [`/explorer/masters?fen=${encodeURIComponent(AFTER_E4)}`]);
    await subPanel("Games").click();
    await panel().locator("[data-games] tbody tr").first().waitFor();
    assert.match(await panel().locator("[data-games] tbody tr").innerText(), /Cedar[\s\S]*Dogwood[\s\S]*0-1/);
  });

  it("shows the explorer's failure in a red box", async () => {
    services.clear();
    services.fail("/explorer/masters", { status: 500, body: "Explorer overloaded" });
    await openPanel({ settings: { "lichess-master-options": { since: "1990" } } });
    await chooseSource("Lichess masters");
    await panel().locator("[data-online-error]").waitFor();
    assert.equal(await panel().locator("[data-online-error]").innerText(), "Explorer overloaded");
  });

  it("shows the search's progress for its own tab while an answer is awaited", async () => {
    const { page } = browser;
    services.clear();
    const release = services.hold("/explorer/lichess");
    await openPanel({ settings: { "lichess-all-options": { ratings: [1800] } } });
    await chooseSource("Lichess all");
    await eventually(() => explorerAsked().length === 1);
    const bar = panel().locator("[data-search-progress]");
    assert.equal(await bar.getAttribute("data-search-progress"), "waiting");
    const emit = (id, progress) =>
      page.evaluate(
        ([id, progress]) => window.tarvenelBridge.emit("search_progress", { id, progress, finished: false }),
        [id, progress],
      );
    await emit("ffffffff", 70);
    await emit(TAB, 40);
    await eventually(async () => (await bar.getAttribute("data-search-progress")) === "40");
    release();
    await panel().locator("[data-stats]").waitFor();
    assert.equal(await bar.getAttribute("data-search-progress"), "idle");
  });

  it("drops an answer that arrives after the position changed", async () => {
    const { page } = browser;
    services.clear();
    const query = (fen) => `/explorer/lichess?fen=${encodeURIComponent(fen)}&ratings=1600`;
    const answer = (san) => ({
      body: { moves: [{ san, white: 5, draws: 5, black: 5 }], topGames: [], recentGames: [] },
    });
    services.answer(query(START), answer("b3"));
    services.answer(query(AFTER_E4), answer("c6"));
    const release = services.hold(query(START));
    await openPanel({ settings: { "lichess-all-options": { ratings: [1600] } } });
    await chooseSource("Lichess all");
    await eventually(() => explorerAsked().includes(query(START)));
    await page.keyboard.press("ArrowRight");
    await panel().locator('[data-stats] tr[data-move="c6"]').waitFor();
    // From now on, any row of the old answer would be seen.
    await page.evaluate(() => {
      window.staleSeen = false;
      new MutationObserver(() => {
        if (document.querySelector('[data-stats] tr[data-move="b3"]')) window.staleSeen = true;
      }).observe(document.body, { subtree: true, childList: true });
    });
    const late = page.waitForEvent("requestfinished", (r) => r.url().endsWith(query(START)));
    release();
    await late;
    // Two turns of the page's event loop: the answer's body is read and handled by then.
    await page.evaluate(() => new Promise((resolve) => setTimeout(() => setTimeout(resolve))));
    assert.equal(await page.evaluate(() => window.staleSeen), false);
    assert.deepEqual(
      (await statsRows()).map(([move]) => move),
      ["c6", "total"],
    );
    // Back at the start the old answer, now kept, is the right one; it is not asked again.
    await page.keyboard.press("ArrowLeft");
    await panel().locator('[data-stats] tr[data-move="b3"]').waitFor();
    assert.equal(explorerAsked().filter((u) => u === query(START)).length, 1);
  });

  it("answers the engine panel with the cloud engines and the tablebase", async () => {
    const { page } = browser;
    services.clear();
    services.answer("/chessdb/cdb.php", ({ url }) => ({
      file: `chessdb/${new URL(url, services.url).searchParams.get("action")}.json`,
    }));
    services.fail("/lichess/api/cloud-eval", { status: 404, body: '{"error":"Not found"}' });
    const cloud = (type, name) => ({
      type,
      name,
      url: "https://example.org",
      loaded: true,
      settings: [{ name: "MultiPV", value: 2 }],
    });
    await openPanel({
      fen: KQK,
      sidePanel: "Analysis",
      settings: { engines: [cloud("chessdb", "ChessDB"), cloud("lichess", "Lichess Cloud")] },
    });
    const block = (name) => page.locator(`[data-testid="engine-block"][data-engine="${name}"]`);
    await page.getByRole("button", { name: "Run ChessDB" }).click();
    await page.getByRole("button", { name: "Run Lichess Cloud" }).click();
    await eventually(async () => (await block("ChessDB").getByTestId("engine-line").count()) === 2);
    const lines = await block("ChessDB")
      .getByTestId("engine-line")
      .evaluateAll((rows) =>
        rows.map((row) => [
          row.querySelector('[data-testid="line-score"]').textContent,
          [...row.querySelectorAll('[data-testid="line-move"]')].map((move) => move.lastChild.textContent),
        ]),
      );
    // The tablebase distance stays one: the second line reads it, not a centipawn figure.
    assert.deepEqual(lines, [
      ["+M3", ["Qb7", "Kg8", "Kb2"]],
      ["DTZ10", ["Qh7+"]],
    ]);
    await block("Lichess Cloud").getByText("No analysis available").waitFor();
    const board = encodeURIComponent(KQK);
    assert.deepEqual(
      services.requests
        .map((r) => r.url)
        .filter((u) => !u.startsWith("/tablebase"))
        .sort(),
      [
        `/chessdb/cdb.php?action=queryall&json=1&board=${board}`,
        `/chessdb/cdb.php?action=querypv&json=1&board=${board}`,
        `/lichess/api/cloud-eval?fen=${board}&multiPv=2`,
      ],
    );

    // The tablebase's verdict, and opened, its moves: the opponent's losses first.
    const tablebase = page.locator("[data-tablebase]");
    await tablebase.locator("[data-verdict]").waitFor();
    assert.equal(await tablebase.locator("[data-verdict]").textContent(), "White wins");
    assert.ok(services.requests.some((r) => r.url === `/tablebase/standard?fen=${board}`));
    await tablebase.getByText("Tablebase", { exact: true }).click();
    await tablebase.locator("[data-tablebase-move]").first().waitFor();
    const moves = await tablebase
      .locator("[data-tablebase-move]")
      .evaluateAll((rows) =>
        rows.map((r) => [r.dataset.tablebaseMove, r.querySelector("[data-move-verdict]").textContent]),
      );
    assert.deepEqual(moves, [
      ["Qb7", "DTM 18"],
      ["Qh7+", "DTM 18"],
      ["Qb2+", "Draw"],
    ]);
    await tablebase.locator('[data-tablebase-move="Qb2+"]').click();
    await eventually(async () => {
      const state = await page.evaluate((tab) => {
        window.dispatchEvent(new Event("pagehide"));
        return JSON.parse(sessionStorage.getItem(tab) ?? "null")?.state;
      }, TAB);
      return state?.root.children[0]?.san === "Qb2+";
    });
  });
});
