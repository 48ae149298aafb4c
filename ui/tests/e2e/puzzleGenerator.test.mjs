// The puzzle generator tab in Debian's Chromium against the test bridge with Debian's stockfish:
// games chosen on two pages are analysed by two engines at once, with the engine's empty options
// sent as empty text, and their puzzles land in a new database whose name is checked first.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const STOCKFISH = process.env.STOCKFISH ?? "/usr/games/stockfish";

const game = (date, white, black, result, moves) =>
  `[Event "Club"]\n[Site "Here"]\n[Date "${date}"]\n[White "${white}"]\n[Black "${black}"]\n[Result "${result}"]\n\n${moves} ${result}\n`;

// The newest game (first page) and the oldest (second page) hold a blunder each; ten quiet
// games lie between them.
const GAMES = [
  game("2024.12.01", "Ash", "Birch", "1-0", "1. e4 e5 2. Bc4 Nc6 3. Qh5 Nf6 4. Qxf7#"),
  ...Array.from({ length: 10 }, (_, i) =>
    game(`2024.06.${String(10 + i).padStart(2, "0")}`, "Cedar", "Dogwood", "1/2-1/2", "1. d4 d5 2. c4 e6"),
  ),
  game("2024.01.01", "Elm", "Fir", "0-1", "1. f3 e5 2. g4 Qh4#"),
];

describe("the puzzle generator", () => {
  let bridge;
  let browser;
  let page;
  const call = (command, args) => page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);
  const commandCalls = async (name) => (await bridge.calls()).filter((c) => c.command === name);

  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
    page = browser.page;
    await page.goto(bridge.url);
    const pgn = join(bridge.home, "club.pgn");
    writeFileSync(pgn, GAMES.join("\n"));
    const db = join(bridge.dataFolder, "db", "club.db3");
    await call("convert_pgn", { file: pgn, dbPath: db, timestamp: null, title: "Club", description: null });
    await call("create_puzzle_database", { path: join(bridge.dataFolder, "puzzles", "taken.db3") });
    const engines = [
      {
        type: "local",
        name: "Stockfish",
        version: "",
        path: STOCKFISH,
        loaded: true,
        settings: [
          { name: "MultiPV", value: 1 },
          { name: "Threads", value: 1 },
          { name: "Hash", value: 16 },
          { name: "Debug Log File", value: null },
        ],
      },
    ];
    await page.evaluate(
      ([engines]) => {
        sessionStorage.clear();
        localStorage.clear();
        localStorage.setItem("engines", JSON.stringify(engines));
        localStorage.setItem(
          "report-settings",
          JSON.stringify({ novelty: false, reversed: false, goMode: { t: "Depth", c: 8 }, engine: "" }),
        );
      },
      [engines],
    );
    await page.reload();
    await page.locator('[data-card="generator"]').getByRole("button").click();
    await page.locator('[data-page="PuzzleGenerator"]').waitFor();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("analyses the games chosen on two pages with two engines and saves their puzzles", async () => {
    await page.getByTestId("games-available").getByText("12").waitFor();
    await page.getByRole("button", { name: "Search and continue" }).click();
    const select = page.getByTestId("generator-select");
    await select.getByRole("textbox", { name: "Page size" }).click();
    await page.getByRole("option", { name: "10", exact: true }).click();
    await select.getByText("Page 1 / 2").waitFor();
    await select.locator('[data-game="1"]').click();
    await select.getByRole("button", { name: "2", exact: true }).click();
    await select.getByText("Page 2 / 2").waitFor();
    await select.locator('[data-game="12"]').click();
    await page.getByTestId("selected-count").getByText("2").waitFor();
    await select.getByRole("button", { name: /Configure puzzles/ }).click();

    const configure = page.getByTestId("generator-configure");
    await configure.getByTestId("system-resources").waitFor();
    const slider = configure.getByRole("slider", { name: "Engines in parallel" });
    await slider.focus();
    await slider.press("ArrowRight");
    await eventually(async () => (await slider.getAttribute("aria-valuenow")) === "2");

    await configure.getByRole("textbox", { name: "Target database" }).click();
    await page.getByRole("option", { name: "+ Create a new database" }).click();
    const name = configure.getByRole("textbox", { name: "New database name" });
    for (const [typed, error] of [
      ["../evil", 'A name cannot hold "/" or "\\"'],
      ["taken", "File already exists"],
    ]) {
      await name.fill(typed);
      await configure.getByText(error).waitFor();
      assert.equal(await configure.getByTestId("will-save-to").count(), 0, typed);
    }
    await name.fill("Mine");
    const target = join(bridge.dataFolder, "puzzles", "Mine.db3");
    await configure.getByTestId("will-save-to").getByText(target).waitFor();
    await configure.getByRole("button", { name: "Generate puzzles" }).click();

    const generate = page.getByTestId("generator-generate");
    await generate.getByTestId("games-to-analyse").getByText("2 Games").waitFor();
    await bridge.clearCalls();
    await generate.getByRole("button", { name: "Start" }).click();
    await generate.getByTestId("generation-complete").waitFor();

    const analyses = await commandCalls("analyze_game");
    assert.deepEqual(analyses.map((c) => c.args.id).sort(), ["puzzle_gen_12_1", "puzzle_gen_1_0"]);
    // Both engines ran at once: each started before the other ended.
    const [a, b] = analyses;
    assert.ok(a.start < b.end && b.start < a.end, JSON.stringify(analyses.map((c) => [c.start, c.end])));
    const { cpu_cores: cores } = await call("get_system_resources", {});
    for (const { args } of analyses) {
      const options = Object.fromEntries(args.uciOptions.map((o) => [o.name, o.value]));
      assert.equal(options["Debug Log File"], "");
      assert.equal(options.Threads, String(Math.max(1, Math.floor(cores / 2))));
    }
    const info = await call("get_puzzle_db_info", { path: target });
    const shown = await generate.locator("[data-puzzle]").count();
    assert.ok(shown >= 2, `${shown} puzzles`);
    assert.equal(info.puzzleCount, shown);
    assert.equal((await commandCalls("insert_puzzles_batch")).length, 1);
  });
});
