// The puzzles tab in Debian's Chromium against the real core: puzzle databases made, refused,
// downloaded and deleted, and puzzles solved, hinted and retried with one activity row per
// entry, also after the page was loaded again.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { dragPiece } from "../support/board.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { startServiceServer } from "../support/service-server.mjs";

// White opens, the solver answers as Black: 1. e4 e5 2. Nf3 Nc6.
const OPENING = {
  fen: "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  moves: "e2e4 e7e5 g1f3 b8c6",
  rating: 1500,
  ratingDeviation: 80,
  popularity: 90,
  nbPlays: 100,
};
const MATE = { ...OPENING, fen: "6k1/p4ppp/8/8/8/8/5PPP/R5K1 b - - 0 1", moves: "a7a6 a1a8", rating: 900 };

describe("the puzzles tab", () => {
  let bridge;
  let browser;
  let services;
  let folder;
  const call = (command, args) =>
    browser.page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);
  const commandCalls = async (name) => (await bridge.calls()).filter((c) => c.command === name);
  const card = (name) => browser.page.locator(`[data-puzzle-database="${join(folder, name)}"]`);
  const panel = () => browser.page.getByTestId("puzzle-database-panel");
  const tabId = () => browser.page.evaluate(() => JSON.parse(sessionStorage.getItem("tabs"))[0].value);
  const session = async () => {
    const id = await tabId();
    return browser.page.evaluate((key) => JSON.parse(sessionStorage.getItem(key) ?? "[]"), `${id}-puzzles`);
  };
  const accepting = () => browser.page.locator('[data-testid="puzzle-board"][data-accepting="true"]').waitFor();
  const alert = (completion) => browser.page.locator(`[data-completion="${completion}"][role="alert"]`).waitFor();

  /** A fresh page whose one tab became a puzzles tab through the launcher's card. */
  async function openFromLauncher() {
    const { page } = browser;
    await page.goto(bridge.url);
    await page.evaluate(() => {
      sessionStorage.clear();
      localStorage.clear();
    });
    await page.reload();
    await page.locator('[data-card="puzzles"]').getByRole("button").click();
    await panel().waitFor();
  }

  /** Draws the next puzzle and waits until the solver may move in it. */
  async function nextPuzzle(count) {
    await browser.page.getByRole("button", { name: "Next puzzle" }).first().click();
    await eventually(async () => (await session()).length === count);
    await accepting();
  }

  before(async () => {
    services = await startServiceServer();
    bridge = await startBridge(["--service", `site=${services.url}/site`]);
    browser = await openBrowser();
    folder = join(bridge.dataFolder, "puzzles");
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  it("creates a database from the launcher's tab, refusing unsafe and existing names", async () => {
    const { page } = browser;
    await openFromLauncher();
    const dialog = page.getByRole("dialog", { name: "Create database" });
    const name = dialog.getByRole("textbox", { name: "Database name" });
    await page.getByRole("button", { name: "Create New" }).click();
    for (const [typed, error] of [
      ["../evil", 'A name cannot hold "/" or "\\"'],
      [".hidden", 'A name cannot begin with "."'],
    ]) {
      await name.fill(typed);
      await dialog.getByRole("button", { name: "Create" }).click();
      await dialog.getByText(error, { exact: true }).waitFor();
    }
    assert.deepEqual(await commandCalls("create_puzzle_database"), []);
    await name.fill("Training");
    await dialog.getByRole("button", { name: "Create" }).click();
    await card("Training.db3").waitFor();

    // A new database never adds to a file already there.
    const added = await call("insert_puzzles_batch", {
      path: join(folder, "Training.db3"),
      puzzles: [OPENING, OPENING, OPENING, OPENING],
    });
    assert.equal(added, 4);
    await page.getByRole("button", { name: "Create New" }).click();
    await name.fill("  Training ");
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.getByText("File already exists", { exact: true }).waitFor();
    assert.equal((await commandCalls("create_puzzle_database")).length, 1);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    await page.reload();
    await eventually(async () => /4 puzzles/.test(await card("Training.db3").innerText()));
    assert.match(await card("Training.db3").innerText(), /Rating: 1500 - 1500/);
  });

  it("keeps one activity row per entry through hints, a retry and a remount", async () => {
    const { page } = browser;
    await card("Training.db3").click();
    await bridge.clearCalls();

    // Solved at once.
    await nextPuzzle(1);
    await dragPiece(page, "e7", "e5");
    await accepting();
    await dragPiece(page, "b8", "c6");
    await alert("correct");
    // The last move's disc stays with the finished puzzle.
    await page.locator('[data-feedback="correct"][data-square="c6"]').waitFor();

    // Solved with a hint.
    await nextPuzzle(2);
    await page.getByRole("button", { name: "Get a hint" }).click();
    await dragPiece(page, "e7", "e5");
    await accepting();
    await page.getByRole("button", { name: "Get a hint" }).click();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: new URL("../../../docs/puzzles.png", import.meta.url).pathname });
    await dragPiece(page, "b8", "c6");
    await alert("assisted");

    // Wrong, then retried: the second grading waits for the first one's row, held on its way.
    const held = [];
    await page.route("**/invoke/log_puzzle_attempt*", (route) => held.push(route));
    await nextPuzzle(3);
    await dragPiece(page, "d7", "d5");
    await page.locator('[data-feedback="incorrect"][data-square="d5"]').waitFor();
    await alert("incorrect");
    await page.getByRole("button", { name: "Try Again" }).click();
    await accepting();
    await dragPiece(page, "e7", "e5");
    await accepting();
    await dragPiece(page, "b8", "c6");
    await alert("retried");
    await eventually(() => held.length === 1);
    assert.deepEqual(await commandCalls("update_puzzle_attempt_completion"), []);
    for (const route of held) await route.continue();
    await page.unroute("**/invoke/log_puzzle_attempt*");

    await eventually(async () => (await commandCalls("update_puzzle_attempt_completion")).length === 1);
    const inserts = await commandCalls("log_puzzle_attempt");
    assert.deepEqual(
      inserts.map((c) => c.args.attempt.completion),
      ["correct", "assisted", "incorrect"],
    );
    const [update] = await commandCalls("update_puzzle_attempt_completion");
    assert.equal(update.args.id, inserts[2].ok);
    assert.equal(update.args.completion, "retried");
    assert.equal(inserts[0].args.attempt.databaseTitle, "Training");
    assert.match(inserts[0].args.attempt.attemptedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(
      (await session()).map((e) => e.completion),
      ["correct", "assisted", "retried"],
    );

    // After a reload the old entries are graded again into their own rows.
    await page.reload();
    await card("Training.db3").click();
    await page.getByRole("button", { name: "Puzzle 2" }).click();
    await page.getByRole("button", { name: "View solution" }).click();
    await eventually(async () => (await commandCalls("update_puzzle_attempt_completion")).length === 2);
    const second = (await commandCalls("update_puzzle_attempt_completion"))[1];
    assert.deepEqual([second.args.id, second.args.completion], [inserts[1].ok, "revealed"]);
    // Stepping back from the shown solution makes it "incomplete" again, without a log.
    await eventually(async () => (await session())[1].completion === "revealed");
    await page.getByRole("button", { name: "Puzzle 1" }).click();
    await page.getByRole("button", { name: "Previous", exact: true }).click();
    await eventually(async () => (await session())[0].completion === "incomplete");
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await accepting();
    assert.equal((await commandCalls("update_puzzle_attempt_completion")).length, 2);
    await dragPiece(page, "e7", "e5");
    await accepting();
    await dragPiece(page, "b8", "c6");
    await alert("correct");
    await eventually(async () => (await commandCalls("update_puzzle_attempt_completion")).length === 3);
    assert.equal((await commandCalls("log_puzzle_attempt")).length, 3);

    const rows = await call("get_puzzle_attempts_by_date", {
      dbPath: join(bridge.dataFolder, "activity", "puzzle_activity.db3"),
      localDate: inserts[0].args.attempt.localDate,
    });
    assert.deepEqual(rows.map((r) => r.completion).sort(), ["correct", "retried", "revealed"]);
  });

  it("installs from the catalogue, never over a file, and shows a failed install", async () => {
    const { page } = browser;
    const made = join(bridge.home, "mates.db3");
    await call("create_puzzle_database", { path: made });
    await call("insert_puzzle", { path: made, puzzle: MATE });
    services.answer("/site/files/mates-in-one.db3", { body: readFileSync(made), type: "application/octet-stream" });
    await page.getByRole("button", { name: "Change database" }).click();
    await page.getByRole("button", { name: "Download Database" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Database" });
    const install = (title) => dialog.locator(`[data-catalogue="${title}"]`).getByRole("button");
    const target = join(folder, "Mates in one.db3");

    await install("../Escape").click();
    await dialog.getByText('A name cannot hold "/" or "\\"').waitFor();
    assert.equal(existsSync(join(bridge.dataFolder, "Escape.db3")), false);

    writeFileSync(target, "someone's file");
    await install("Mates in one").click();
    await dialog.getByText("File already exists", { exact: true }).waitFor();
    assert.equal(readFileSync(target, "utf8"), "someone's file");
    assert.equal(await install("Mates in one").innerText(), "Install");
    rmSync(target);

    services.fail("/site/files/mates-in-one.db3", { status: 500, body: "broken" });
    await install("Mates in one").click();
    await dialog.locator('[data-catalogue="Mates in one"] [role="alert"]').waitFor();
    const shown = await dialog.locator('[data-catalogue="Mates in one"] [role="alert"]').innerText();
    const failed = (await commandCalls("download_file")).at(-1);
    assert.equal(shown, failed.error);
    await eventually(async () => (await install("Mates in one").innerText()) === "Install");
    assert.ok(await install("Mates in one").isEnabled());

    await install("Mates in one").click();
    await eventually(async () => (await install("Mates in one").innerText()) === "Installed");
    assert.equal((await commandCalls("download_file")).at(-1).args.id, "puzzle_db_0");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    await eventually(async () => /1 puzzles/.test(await card("Mates in one.db3").innerText()));
  });

  it("shows a failed delete with the core's text, and deletes with the activity rows", async () => {
    const { page } = browser;
    const dialog = page.getByRole("dialog", { name: "Delete database" });
    // The file becomes a folder after it was listed: the core refuses to delete that.
    const target = join(folder, "Mates in one.db3");
    rmSync(target);
    mkdirSync(target);
    await card("Mates in one.db3").getByRole("button", { name: "Delete" }).click();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await dialog.getByText(`not a puzzle database file: ${target}`).waitFor();
    rmSync(target, { recursive: true });

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });

    // A rename takes the activity rows along; a name outside the folder is refused.
    const renaming = page.getByRole("dialog", { name: "Rename database" });
    await card("Training.db3").getByRole("button", { name: "Rename" }).click();
    const newName = renaming.getByRole("textbox", { name: "New name" });
    assert.equal(await newName.inputValue(), "Training");
    await newName.fill("../Tactics");
    await renaming.getByRole("button", { name: "Rename" }).click();
    await renaming.getByText('A name cannot hold "/" or "\\"').waitFor();
    assert.deepEqual(await commandCalls("rename_puzzle_database"), []);
    await newName.fill("Tactics");
    await renaming.getByRole("button", { name: "Rename" }).click();
    await card("Tactics.db3").waitFor();
    const [moved] = await commandCalls("rename_activity_database");
    assert.deepEqual(
      [moved.args.oldDatabasePath, moved.args.newDatabasePath, moved.args.newDatabaseTitle, moved.ok],
      [join(folder, "Training.db3"), join(folder, "Tactics.db3"), "Tactics", 3],
    );

    await card("Tactics.db3").getByRole("button", { name: "Delete" }).click();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await eventually(async () => (await card("Tactics.db3").count()) === 0);
    assert.equal(existsSync(join(folder, "Tactics.db3")), false);
    const [purge] = await commandCalls("purge_activity_database");
    assert.equal(purge.args.databasePath, join(folder, "Tactics.db3"));
    assert.equal(purge.ok, 3);
    assert.deepEqual(browser.errors, []);
  });
});
