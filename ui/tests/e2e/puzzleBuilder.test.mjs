// The puzzle builder in Debian's Chromium against the real core and Debian's stockfish: a
// position handed over by an analysis tab, a line played by hand (one move is not enough), a
// new puzzle database (a name that leaves the folder or exists is refused), the puzzle saved
// and read back, then solved in a puzzles tab; and the engine's line, whose engine is gone
// once it has answered or its step has gone away.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { dragPiece } from "../support/board.mjs";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const STOCKFISH = "/usr/games/stockfish";
const SHOTS = process.env.TARVENEL_SCREENSHOTS;
const AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
const ENGINE = { type: "local", name: "Stockfish", version: "", path: STOCKFISH, loaded: true, settings: [] };
// An engine that ends before its handshake: its search fails at once.
const BROKEN = { ...ENGINE, name: "Broken", path: "/bin/false" };

function storedGame(fen) {
  const root = { fen, move: null, san: null, children: [], score: null, shapes: [], annotations: [], comment: "" };
  root.halfMoves = fen.split(" ")[1] === "b" ? 1 : 0;
  const headers = { id: 0, fen, white: "", black: "", event: "", site: "", result: "*" };
  return { state: { dirty: false, position: [], root, headers, report: { inProgress: false } }, version: 0 };
}

describe("the puzzle builder", () => {
  let bridge;
  let browser;
  let saved;
  const call = (command, args) =>
    browser.page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);
  const calls = async (command) => (await bridge.calls()).filter((c) => c.command === command);
  const builder = () => browser.page.getByTestId("puzzle-builder");
  const atStep = (step) => browser.page.locator(`[data-testid="puzzle-builder"][data-step="${step}"]`).waitFor();

  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
    const { page } = browser;
    await page.goto(bridge.url);
    await page.evaluate(
      ({ game, engines }) => {
        sessionStorage.clear();
        localStorage.clear();
        sessionStorage.setItem(
          "tabs",
          JSON.stringify([{ name: "Analysis Board", value: "20000001", type: "analysis" }]),
        );
        sessionStorage.setItem("activeTab", JSON.stringify("20000001"));
        sessionStorage.setItem("20000001", JSON.stringify(game));
        localStorage.setItem("engines", JSON.stringify(engines));
      },
      { game: storedGame(AFTER_E4), engines: [ENGINE, BROKEN] },
    );
    await page.reload();
    await page.locator("cg-board piece").first().waitFor();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("builds a puzzle by hand from a board's position and saves it", async () => {
    const { page, errors } = browser;
    await page.getByRole("button", { name: "Create a puzzle from this position" }).click();
    // The handed-over position starts at the solution, and its key is gone.
    await atStep("solution-mode");
    assert.deepEqual(
      await page.evaluate(() => Object.keys(sessionStorage).filter((k) => k.startsWith("puzzle-builder-init:"))),
      [],
    );
    await page.getByRole("button", { name: "Enter Moves Manually" }).click();
    await atStep("manual");
    const manual = page.getByTestId("builder-manual");
    await manual.getByText("Black to move").waitFor();
    await dragPiece(page, "e7", "e5", builder());
    // One move is only the opponent's: the solver would have nothing to find.
    await manual.getByText("White to move").waitFor();
    assert.equal(await manual.getByRole("button", { name: "Confirm Solution (1 moves)" }).isDisabled(), true);
    await manual.getByText("Enter at least 2 moves").waitFor();
    await dragPiece(page, "g1", "f3", builder());
    await manual.getByRole("button", { name: "Confirm Solution (2 moves)" }).click();

    await atStep("metadata");
    const metadata = page.getByTestId("builder-metadata");
    const create = async (name) => {
      await metadata.getByRole("button", { name: "Create New Database" }).click();
      await metadata.getByLabel("New database name").fill(name);
      await metadata.getByRole("button", { name: "Create", exact: true }).click();
    };
    await create("../escape");
    await metadata.getByTestId("builder-error").getByText("cannot hold").waitFor();
    await metadata.getByLabel("New database name").fill("Mine");
    await metadata.getByRole("button", { name: "Create", exact: true }).click();
    await metadata.getByTestId("builder-new-database").waitFor({ state: "detached" });
    const path = join(bridge.dataFolder, "puzzles", "Mine.db3");
    assert.equal(await metadata.getByLabel("Target Database *").inputValue(), "Mine");
    await create("Mine");
    await metadata.getByTestId("builder-error").getByText("File already exists").waitFor();
    await metadata.getByRole("button", { name: "Cancel" }).click();
    assert.equal((await calls("create_puzzle_database")).length, 1);
    await metadata.getByText("Hard (2000)").click();
    await metadata.getByRole("button", { name: "Review & Save" }).click();

    await atStep("preview");
    const preview = page.getByTestId("builder-preview");
    assert.equal(await preview.getByTestId("builder-fen").textContent(), AFTER_E4);
    assert.match(await preview.getByTestId("builder-line").textContent(), /1\.\.\.\s*e5\s*2\.\s*Nf3/);
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "puzzle-builder.png") });
    await preview.getByRole("button", { name: "Save Puzzle" }).click();
    const savedNote = preview.getByTestId("builder-saved");
    await savedNote.waitFor();
    const id = Number(await savedNote.getAttribute("data-puzzle-id"));
    assert.match(await savedNote.textContent(), new RegExp(`ID: ${id}\\) has been saved successfully to "Mine"\\.`));
    const puzzle = await call("get_puzzle", { file: path, minRating: 0, maxRating: 3000 });
    assert.deepEqual(puzzle, {
      id,
      fen: AFTER_E4,
      moves: "e7e5 g1f3",
      rating: 2000,
      rating_deviation: 100,
      popularity: 0,
      nb_plays: 0,
    });
    saved = { id, path };
    await preview.getByRole("button", { name: "Create Another" }).click();
    await atStep("setup");
    assert.deepEqual(errors, []);
  });

  it("takes an engine's line and ends the engine after its answer and when the step goes away", async () => {
    const { page, errors } = browser;
    await builder().getByRole("button", { name: "Continue to Solution →" }).click();
    await page.getByRole("button", { name: "Use Engine Analysis" }).click();
    await atStep("engine");
    const engine = page.getByTestId("builder-engine");
    const slider = engine.getByRole("slider", { name: "Analysis depth" });
    await slider.focus();
    await page.keyboard.press("Home");
    await engine.getByText("Analysis depth: 10").waitFor();
    await bridge.clearCalls();
    await engine.getByRole("button", { name: "Analyse Position" }).click();
    const result = engine.getByTestId("builder-result");
    await result.waitFor();
    assert.match(await result.textContent(), /Score: [+-]\d+\.\d\d \| Depth: 1\d/);
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "puzzle-builder-engine.png") });
    const [search] = await calls("get_best_moves");
    assert.match(search.args.tab, /^puzzle-builder-\d+$/);
    assert.deepEqual(search.args.goMode, { t: "Depth", c: 10 });
    assert.deepEqual(search.args.options, {
      fen: "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      moves: [],
      extraOptions: [],
    });
    await eventually(async () => (await calls("kill_engine")).some((c) => c.args.tab === search.args.tab));
    const gone = async (tab) => (await call("get_engine_logs", { engine: STOCKFISH, tab })).length === 0;
    await eventually(() => gone(search.args.tab));

    // A deep search left by going back: its engine ends with the step.
    await slider.focus();
    await page.keyboard.press("End");
    await bridge.clearCalls();
    await engine.getByRole("button", { name: "Analyse Position" }).click();
    await engine.getByRole("button", { name: "Analysing..." }).waitFor();
    await eventually(async () => (await calls("get_best_moves")).length > 0);
    const [deep] = await calls("get_best_moves");
    await eventually(async () => (await call("get_engine_logs", { engine: STOCKFISH, tab: deep.args.tab })).length > 0);
    await engine.getByRole("button", { name: "Back" }).click();
    await atStep("solution-mode");
    await eventually(async () => (await calls("kill_engine")).some((c) => c.args.tab === deep.args.tab));
    await eventually(() => gone(deep.args.tab));

    // A failed search shows the core's text and ends its engine too.
    await page.getByRole("button", { name: "Use Engine Analysis" }).click();
    await bridge.clearCalls();
    await engine.getByRole("textbox", { name: "Engine" }).click();
    await page.getByRole("option", { name: "Broken" }).click();
    await engine.getByRole("button", { name: "Analyse Position" }).click();
    await engine.getByTestId("builder-error").getByText("unexpected EOF").waitFor();
    await eventually(async () => (await calls("kill_engine")).some((c) => c.args.engine === "/bin/false"));

    // Closing the tab while its engine searches ends the engine.
    await engine.getByRole("textbox", { name: "Engine" }).click();
    await page.getByRole("option", { name: "Stockfish" }).click();
    await bridge.clearCalls();
    await engine.getByRole("button", { name: "Analyse Position" }).click();
    await eventually(async () => (await calls("get_best_moves")).length > 0);
    const [closed] = await calls("get_best_moves");
    await eventually(
      async () => (await call("get_engine_logs", { engine: STOCKFISH, tab: closed.args.tab })).length > 0,
    );
    await page.locator("[data-tab]", { hasText: "Puzzle Builder" }).getByRole("button", { name: "Close tab" }).click();
    await builder().waitFor({ state: "detached" });
    await eventually(() => gone(closed.args.tab));
    assert.deepEqual(errors, []);
  });

  it("plays the built puzzle in a puzzles tab: the opponent's move comes first, the solver's finishes it", async () => {
    const { page, errors } = browser;
    await bridge.clearCalls();
    await page.getByRole("button", { name: "New tab" }).click();
    await page.locator('[data-page="Launcher"]:visible [data-card="puzzles"]').getByRole("button").click();
    await page.locator(`[data-puzzle-database="${saved.path}"]`).click();
    await page.getByRole("button", { name: "Next puzzle" }).first().click();
    const board = page.getByTestId("puzzle-board");
    await page.locator('[data-testid="puzzle-board"][data-accepting="true"]').waitFor();
    // The solver plays White; the tab plays the opponent's 1...e5 itself, so Nf3 ends the line.
    assert.equal(await board.locator(".cg-wrap.orientation-white").count(), 1);
    await dragPiece(page, "g1", "f3", board);
    await page.locator('[data-completion="correct"][role="alert"]').waitFor();
    await eventually(async () => (await calls("log_puzzle_attempt")).length === 1);
    const [attempt] = await calls("log_puzzle_attempt");
    assert.deepEqual(
      [attempt.args.attempt.puzzleId, attempt.args.attempt.databaseTitle, attempt.args.attempt.completion],
      [saved.id, "Mine", "correct"],
    );
    assert.deepEqual(errors, []);
  });
});
