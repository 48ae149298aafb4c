// The game report and the reviews in Debian's Chromium against the test bridge and Debian's
// stockfish: a report that marks a novelty against a small reference database, a report whose
// game is replaced while it runs, a reload during a report, and the review page over a
// database of three players. Searches are kept short by depth.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const STOCKFISH = process.env.STOCKFISH ?? "/usr/games/stockfish";
// Screenshots for the documentation, written only when asked for.
const SHOTS = process.env.TARVENEL_SCREENSHOTS;

const ENGINES = [
  {
    type: "local",
    name: "Stockfish",
    version: "",
    path: STOCKFISH,
    loaded: false,
    settings: [
      { name: "MultiPV", value: 1 },
      { name: "Threads", value: 1 },
      { name: "Hash", value: 16 },
    ],
  },
];
const reportSettings = (depth, novelty = false) => ({
  novelty,
  reversed: true,
  goMode: { t: "Depth", c: depth },
  engine: STOCKFISH,
});

const game = (white, black, moves) =>
  `[Event "Club"]\n[White "${white}"]\n[Black "${black}"]\n[Result "*"]\n\n${moves} *\n\n`;
// The reference games all go 3. Bb5: 3. Bc4 is the novelty.
const REFERENCE = [
  "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6",
  "1. e4 e5 2. Nf3 Nc6 3. Bb5 Nf6 4. O-O Nxe4",
  "1. e4 c5 2. Nf3 d6 3. d4 cxd4",
]
  .map((moves, i) => game(`Ref ${i}`, `Ref ${i + 1}`, moves))
  .join("");
// A trap that ends in mate: the mated position is not analysed.
const SHORT = game(
  "Alder",
  "Birch",
  "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nd4 4. Nxe5 Qg5 5. Nxf7 Qxg2 6. Rf1 Qxe4+ 7. Be2 Nf3#",
);
const LONG = game(
  "Cedar",
  "Dogwood",
  "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O 9. h3 Nb8 " +
    "10. d4 Nbd7 11. Nbd2 Bb7 12. Bc2 Re8 13. Nf1 Bf8 14. Ng3 g6 15. a4 c5",
);
const OTHER = game("Elm", "Fir", "1. d4 d5 2. c4 e6 3. Nc3 Nf6");

describe("the game report and the reviews", () => {
  let bridge;
  let browser;
  let page;
  const call = (command, args) => page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);
  const analyses = async () => (await bridge.calls()).filter((c) => c.command === "analyze_game");
  const activeTab = () => page.locator("[data-tab-page]:visible").getAttribute("data-tab-page");
  const storedGame = async () => {
    const id = await activeTab();
    return page.evaluate((tab) => {
      window.dispatchEvent(new Event("pagehide"));
      return JSON.parse(sessionStorage.getItem(tab) ?? "null")?.state;
    }, id);
  };
  const mainline = (root) => {
    const nodes = [];
    for (let node = root; node; node = node.children[0]) nodes.push(node);
    return nodes;
  };
  const reportButton = () => page.getByTestId("report-panel").getByRole("button").first();

  let files = 0;
  /** A fresh page with the engine records and settings, and one PGN file opened in a tab. */
  async function openFile(text, settings) {
    await page.evaluate(
      ({ engines, settings }) => {
        sessionStorage.clear();
        localStorage.clear();
        localStorage.setItem("engines", JSON.stringify(engines));
        for (const [key, value] of Object.entries(settings)) localStorage.setItem(key, JSON.stringify(value));
      },
      { engines: ENGINES, settings },
    );
    await page.reload();
    const file = join(bridge.home, `game-${++files}.pgn`);
    writeFileSync(file, text);
    // A tab of its own: the start's one tab is not stored as the active one until it changes.
    await page.getByRole("button", { name: "New tab" }).click();
    await page.locator('[data-page="Launcher"]:visible [data-card="import"]').getByRole("button").click();
    const dialog = page.getByRole("dialog", { name: "Import game" });
    await bridge.queueDialog("open", file);
    await dialog.getByRole("textbox", { name: "PGN file" }).click();
    await eventually(async () => (await dialog.getByRole("textbox", { name: "PGN file" }).inputValue()) === file);
    await dialog.getByRole("button", { name: "Import" }).click();
    await page.locator("[data-tab-page]:visible cg-board piece").first().waitFor();
    return file;
  }

  async function showReport() {
    await page.getByRole("tab", { name: "Analysis", exact: true }).click();
    await page.getByRole("tab", { name: "Report", exact: true }).click();
    await page.getByTestId("report-panel").waitFor();
  }

  async function startReport() {
    await reportButton().click();
    const dialog = page.getByRole("dialog", { name: "Generate report" });
    await dialog.getByRole("button", { name: "Analyse" }).click();
    await dialog.waitFor({ state: "hidden" });
  }

  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
    page = browser.page;
    await page.goto(bridge.url);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("reports a short game: scores on every move, the novelty marked, the figures and the graph", async () => {
    const source = join(bridge.home, "reference.pgn");
    writeFileSync(source, REFERENCE);
    const reference = join(bridge.home, "reference.db3");
    await call("convert_pgn", {
      file: source,
      dbPath: reference,
      timestamp: null,
      title: "Reference",
      description: "",
    });
    await openFile(SHORT, { "report-settings": reportSettings(8, true), "reference-database": reference });
    await showReport();
    await startReport();
    await eventually(async () => (await reportButton().innerText()) === "Report generated");
    await page.getByTestId("accuracy-cards").waitFor();

    const [analysis] = await analyses();
    assert.equal(analysis.args.id, `report_${await activeTab()}`);
    assert.deepEqual(analysis.args.options, {
      annotateNovelties: true,
      fen: "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      referenceDb: reference,
      reversed: true,
      moves: "e2e4 e7e5 g1f3 b8c6 f1c4 c6d4 f3e5 d8g5 e5f7 g5g2 h1f1 g2e4 c4e2 d4f3".split(" "),
    });
    assert.deepEqual(analysis.args.goMode, { t: "Depth", c: 8 });

    const { root } = await storedGame();
    const nodes = mainline(root);
    assert.ok(
      nodes.slice(0, -1).every((n) => n.score !== null),
      JSON.stringify(nodes.map((n) => n.score)),
    );
    assert.equal(nodes.at(-1).score, null);
    assert.deepEqual(
      nodes.filter((n) => n.annotations.includes("N")).map((n) => n.san),
      ["Bc4"],
    );
    const cards = await page.getByTestId("accuracy-cards").innerText();
    assert.match(cards, /White[\s\S]*\d+\.\d ACPL[\s\S]*\d+\.\d%[\s\S]*Accuracy/i);
    assert.match(cards, /Black[\s\S]*\d+\.\d ACPL/i);
    await page.getByTestId("eval-graph").locator(".recharts-area").first().waitFor();

    // A click on the graph goes to a move; the WDL mode without figures asks for them.
    await page
      .getByTestId("eval-graph")
      .locator(".recharts-surface")
      .click({ position: { x: 5, y: 75 } });
    await eventually(async () => (await storedGame()).position.length === 1);
    await page.getByTestId("eval-graph").getByText("WDL").click();
    await page.getByTestId("enable-wdl").waitFor();
    await page.getByTestId("eval-graph").getByText("CP").click();
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "report.png") });
  });

  it("drops a report whose tab shows another game by the time it ends", async () => {
    const file = await openFile(LONG + OTHER, { "report-settings": reportSettings(14) });
    await bridge.clearCalls();
    await showReport();
    await startReport();
    await eventually(async () => (await analyses()).length === 1);
    // The file's second game replaces the first in the tab while the engine works.
    await page.getByRole("tab", { name: "Info", exact: true }).click();
    await page.locator("[data-game-chooser]").click();
    await page.getByRole("button", { name: "2. Elm - Fir" }).click();
    await eventually(async () => mainline((await storedGame()).root)[1]?.san === "d4");
    assert.equal((await analyses())[0].end, null, "the report still ran when the game changed");

    await eventually(async () => (await analyses())[0].end !== null);
    await page.getByText("The game changed while it was analysed, so the results were dropped.").waitFor();
    const { root, dirty } = await storedGame();
    assert.deepEqual(
      mainline(root).map((n) => [n.san, n.score, n.annotations]),
      mainline(root).map((n) => [n.san, null, []]),
    );
    assert.equal(dirty, false);
    assert.equal(readFileSync(file, "utf8"), LONG + OTHER);
    await page.getByRole("tab", { name: "Analysis", exact: true }).click();
    await eventually(async () => await reportButton().isEnabled());
  });

  it("leaves the report button usable after a reload during a report", async () => {
    await openFile(LONG, { "report-settings": reportSettings(14) });
    await bridge.clearCalls();
    await showReport();
    await startReport();
    await eventually(async () => (await reportButton().innerText()).startsWith("Generating report"));
    assert.equal((await storedGame()).report.inProgress, true);
    await page.reload();
    await page.locator("[data-tab-page]:visible cg-board piece").first().waitFor();
    await showReport();
    await eventually(async () => (await storedGame()).report.inProgress === false);
    // The core's report of the page before the reload runs on to its end; its events, of the
    // same id, are not this page's and leave the button as it is.
    await eventually(async () => (await analyses())[0].end !== null);
    assert.equal(await reportButton().innerText(), "Generate report");
    assert.equal(await reportButton().isEnabled(), true);
  });

  it("finds a player's games on the review page, and reviews one that starts with Black to move", async () => {
    await page.evaluate(
      ({ engines, settings }) => {
        sessionStorage.clear();
        localStorage.clear();
        localStorage.setItem("engines", JSON.stringify(engines));
        localStorage.setItem("report-settings", JSON.stringify(settings));
        sessionStorage.setItem("tabs", JSON.stringify([{ name: "Review Games", value: "5e5e5e5e", type: "review" }]));
        sessionStorage.setItem("activeTab", JSON.stringify("5e5e5e5e"));
      },
      { engines: ENGINES, settings: reportSettings(8) },
    );
    const folder = join(bridge.dataFolder, "db");
    mkdirSync(folder, { recursive: true });
    const source = join(bridge.home, "three-players.pgn");
    copyFileSync(new URL("../fixtures/review/three-players.pgn", import.meta.url), source);
    await call("convert_pgn", {
      file: source,
      dbPath: join(folder, "Three players.db3"),
      timestamp: null,
      title: "Three players",
      description: "",
    });
    await page.reload();
    const search = page.getByTestId("review-search");
    await search.getByTestId("games-available").filter({ hasText: "5 Games available" }).waitFor();
    assert.equal(await search.getByRole("textbox", { name: "Database" }).inputValue(), "Three players (5 games)");

    await bridge.clearCalls();
    await search.getByRole("textbox", { name: "Player 1" }).fill("Cla");
    await page.getByRole("option", { name: "Clara" }).click();
    await search.getByRole("button", { name: "Search and continue" }).click();
    const results = page.getByTestId("review-results");
    await results.getByTestId("games-found").filter({ hasText: "3 Games found" }).waitFor();
    const query = (await bridge.calls()).filter((c) => c.command === "get_games").at(-1).args.query;
    assert.equal(query.sides, "Any");
    assert.ok(query.player1 > 0);
    assert.deepEqual(
      await results.locator("[data-game]").evaluateAll((cards) => cards.map((c) => c.innerText.split("\n")[0])),
      ["Anna (2210)", "Clara (2330)", "Boris (2105)"],
    );
    assert.match(await results.getByTestId("review-page").innerText(), /Page 1 \/ 1/);

    await results.locator("[data-game]").first().dblclick();
    const analysis = page.getByTestId("review-analysis");
    await analysis.locator("cg-board piece").first().waitFor();
    assert.match(await analysis.getByTestId("review-game-facts").innerText(), /Anna \(2210\) vs Clara \(2330\)/);
    await bridge.clearCalls();
    await analysis.getByRole("button", { name: "Open game link" }).click();
    await eventually(async () => (await bridge.calls()).some((c) => c.command === "plugin:shell|open"));
    const opened = (await bridge.calls()).find((c) => c.command === "plugin:shell|open");
    assert.equal(opened.args.path, "http://example.org/game/5");

    await analysis.getByRole("button", { name: "Analyse game" }).click();
    await eventually(async () => (await analysis.getByTestId("standalone-review").innerText()).includes("ACPL"));
    const [run] = await analyses();
    assert.equal(run.args.id, "review_standalone_5e5e5e5e");
    assert.equal(run.args.options.fen, "r1bqkbnr/pp1ppppp/2n5/2p5/3PP3/5N2/PPP2PPP/RNBQKB1R b KQkq d3 0 3");
    const counts = analysis.getByTestId("review-counts");
    const total = async (side) =>
      (await counts.locator(`[data-side="${side}"]`).allInnerTexts()).reduce((sum, n) => sum + Number(n), 0);
    // 3... cxd4 4. Nxd4 Qb6 5. Nb3 e6: three moves of Black's, the first of them, and two of White's.
    assert.equal(await total("black"), 3);
    assert.equal(await total("white"), 2);
    await analysis.getByRole("button", { name: "Next" }).click();
    await analysis.getByTestId("move-badge").waitFor();
    await analysis.getByTestId("current-review-move").filter({ hasText: "cxd4" }).waitFor();
    if (SHOTS) {
      await page.setViewportSize({ width: 1280, height: 1000 });
      await page.locator('[data-page="Review"]:visible').evaluate((el) => (el.scrollTop = 0));
      await page.screenshot({ path: join(SHOTS, "review.png") });
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });
});
