// The files page in Debian's Chromium against the real core and real folders: listing with a
// damaged sidecar and a folder-link loop, creating, renaming with a linked tab open, deleting
// files and folders (never through a link), a game list, the import dialog's copy into the
// collection, and a game deleted before the one a tab shows.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const game = (white, moves = "1. e4 e5 *") => `[Event "Club"]\n[White "${white}"]\n[Black "Rook"]\n\n${moves}\n\n`;
const games = (...whites) => whites.map((w) => game(w)).join("");
/** The White players of a PGN text, in order. */
const whites = (text) => [...text.matchAll(/\[White "([^"]*)"\]/g)].map((m) => m[1]);

const flushStored = (page) => page.evaluate(() => window.dispatchEvent(new Event("pagehide")));
const stored = async (page, key) => {
  await flushStored(page);
  return page.evaluate((k) => JSON.parse(sessionStorage.getItem(k) ?? "null"), key);
};
const activeTab = async (page) => {
  const id = await page.locator("[data-tab-page]:visible").getAttribute("data-tab-page");
  return ((await stored(page, "tabs")) ?? []).find((t) => t.value === id);
};

describe("the files page", () => {
  let bridge;
  let browser;
  let page;
  let root;
  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
    page = browser.page;
    root = join(bridge.home, "documents", "Velmora");
    mkdirSync(root, { recursive: true });
    await page.goto(bridge.url);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  const entry = (path) => page.locator(`[data-entry="${path}"]`);
  const side = (name) => page.getByRole("navigation", { name: "Main" }).getByRole("link", { name });
  /** The files page, read afresh (the listing is kept for a run: a reload starts one). */
  const openFreshPage = async () => {
    await flushStored(page);
    await page.goto(bridge.address("/files"));
    await page.locator('[data-page="Files"]').waitFor();
  };
  const contextDelete = async (path, answer) => {
    await bridge.queueDialog("ask", answer);
    await entry(path).click({ button: "right" });
    await page.locator("[data-entry-menu]").getByRole("menuitem", { name: "Delete" }).click();
  };
  const notice = (text) => page.getByRole("alert").filter({ hasText: text });

  it("lists the PGN files, marks a damaged sidecar, skips a folder-link loop, and reads a 3-game list once", async () => {
    writeFileSync(join(root, "Club.pgn"), games("Alder", "Birch", "Cedar"));
    writeFileSync(join(root, "Club.info"), '{"type":"game","tags":[]}');
    writeFileSync(join(root, "notes.txt"), "not a game");
    mkdirSync(join(root, "empty"));
    mkdirSync(join(root, "sub"));
    writeFileSync(join(root, "sub", "Broken.pgn"), games("Dogwood"));
    writeFileSync(join(root, "sub", "Broken.info"), "{ not json");
    symlinkSync(root, join(root, "sub", "loop"));
    await openFreshPage();
    await entry(join(root, "Club.pgn")).waitFor();
    assert.equal(await entry(join(root, "empty")).count(), 0);
    await entry(join(root, "sub")).click();
    const broken = entry(join(root, "sub", "Broken.pgn"));
    await broken.locator("[data-entry-error]").waitFor();
    assert.equal(await page.locator(`[data-entry^="${join(root, "sub", "loop")}"]`).count(), 0);
    assert.equal(await entry(join(root, "Club.pgn")).locator("[data-entry-error]").count(), 0);
    assert.match(await entry(join(root, "Club.pgn")).innerText(), /Club\s+Game/);

    await bridge.clearCalls();
    await entry(join(root, "Club.pgn")).click();
    const preview = page.locator(`[data-file-preview="${join(root, "Club.pgn")}"]`);
    await preview.locator("[data-game-row]").nth(2).filter({ hasText: "3. Cedar - Rook" }).waitFor();
    assert.equal(await preview.locator("[data-game-row]").count(), 3);
    assert.match(await preview.locator("[data-game-count]").innerText(), /^3 Games$/);
    const reads = (await bridge.calls()).filter(
      (c) => c.command === "read_games" && c.args.file === join(root, "Club.pgn") && c.args.end !== c.args.start,
    );
    assert.deepEqual(
      reads.map((c) => [c.args.start, c.args.end]),
      [[0, 10]],
    );
    assert.deepEqual(browser.errors, []);
  });

  it("creates a file, counted, and refuses a taken name", async () => {
    await openFreshPage();
    const dialog = page.getByRole("dialog", { name: "Create file" });
    await page.getByRole("button", { name: "Create" }).click();
    await dialog.getByRole("textbox", { name: "Name" }).fill("Openings");
    await dialog.getByRole("radio", { name: "Repertoire" }).click();
    await dialog.getByRole("textbox", { name: "PGN game" }).fill(games("Elm", "Fir"));
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.waitFor({ state: "hidden" });
    const path = join(root, "Openings.pgn");
    await page
      .locator(`[data-file-preview="${path}"] [data-game-count]`)
      .filter({ hasText: /^2 Games$/ })
      .waitFor();
    assert.deepEqual(whites(readFileSync(path, "utf8")), ["Elm", "Fir"]);
    assert.deepEqual(JSON.parse(readFileSync(join(root, "Openings.info"), "utf8")), { type: "repertoire", tags: [] });
    await entry(path).waitFor();

    await page.getByRole("button", { name: "Create" }).click();
    await dialog.getByRole("textbox", { name: "Name" }).fill("Openings");
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.getByText("File already exists").waitFor();
    await page.keyboard.press("Escape");
    assert.deepEqual(whites(readFileSync(path, "utf8")), ["Elm", "Fir"]);
  });

  it("renames a file with a linked tab open: the tab follows it and saves into the new path", async () => {
    const old = join(root, "Games.pgn");
    writeFileSync(old, games("Gum", "Hazel"));
    await openFreshPage();
    await entry(old).dblclick();
    await page.locator("[data-tab-page]:visible").waitFor();
    assert.equal((await activeTab(page)).file.path, old);

    await side("Files").click();
    await entry(old).click();
    await page.getByRole("button", { name: "Edit metadata" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit file" });
    // Onto another file's name: refused, nothing moves.
    await dialog.getByRole("textbox", { name: "Name" }).fill("Club");
    await dialog.getByRole("button", { name: "Edit" }).click();
    await dialog.getByText("File already exists").waitFor();
    await dialog.getByRole("textbox", { name: "Name" }).fill("Old games");
    await dialog.getByRole("radio", { name: "Tournament" }).click();
    await dialog.getByRole("button", { name: "Edit" }).click();
    const renamed = join(root, "Old games.pgn");
    await entry(renamed).waitFor();
    assert.equal(existsSync(old), false);
    assert.equal(existsSync(join(root, "Games.info")), false);
    assert.deepEqual(JSON.parse(readFileSync(join(root, "Old games.info"), "utf8")), { type: "tournament", tags: [] });

    await side("Board").click();
    const tab = await activeTab(page);
    assert.deepEqual([tab.file.path, tab.file.name], [renamed, "Old games"]);
    await page.getByRole("button", { name: /^Save PGN/ }).click();
    await eventually(async () => (await bridge.calls()).some((c) => c.command === "write_game" && c.end !== null));
    assert.equal(existsSync(old), false);
    assert.deepEqual(whites(readFileSync(renamed, "utf8")), ["Gum", "Hazel"]);
  });

  it("deletes a file and a folder after asking, unlinks their tabs, never follows a link out, and shows a failure", async () => {
    const outside = join(bridge.home, "outside");
    mkdirSync(outside, { recursive: true });
    writeFileSync(join(outside, "keep.pgn"), games("Kept"));
    const folder = join(root, "trash");
    mkdirSync(folder);
    writeFileSync(join(folder, "x.pgn"), games("Ivy"));
    symlinkSync(outside, join(folder, "link"));
    writeFileSync(join(root, "Lone.pgn"), games("Juniper"));
    await openFreshPage();
    await entry(folder).click();
    await entry(join(folder, "x.pgn")).dblclick();
    await page.locator("[data-tab-page]:visible").waitFor();
    const linked = (await activeTab(page)).value;
    await side("Files").click();

    await contextDelete(folder, false);
    await eventually(async () =>
      (await bridge.calls()).some((c) => c.command === "plugin:dialog|ask" && c.end !== null),
    );
    assert.equal(existsSync(join(folder, "x.pgn")), true);
    await contextDelete(folder, true);
    await entry(folder).waitFor({ state: "detached" });
    assert.equal(existsSync(folder), false);
    assert.deepEqual(whites(readFileSync(join(outside, "keep.pgn"), "utf8")), ["Kept"]);
    const tabs = await stored(page, "tabs");
    assert.equal(tabs.find((t) => t.value === linked).file, null);

    await contextDelete(join(root, "Lone.pgn"), true);
    await entry(join(root, "Lone.pgn")).waitFor({ state: "detached" });
    assert.deepEqual([existsSync(join(root, "Lone.pgn")), existsSync(join(root, "Lone.info"))], [false, false]);

    // Gone behind the page's back: the removal fails and says so.
    writeFileSync(join(root, "Ghost.pgn"), games("Larch"));
    await openFreshPage();
    await entry(join(root, "Ghost.pgn")).waitFor();
    rmSync(join(root, "Ghost.pgn"));
    await contextDelete(join(root, "Ghost.pgn"), true);
    await notice("No such file").waitFor();
  });

  it("saves an import to the collection: pasted text, and a file's copy with all its games", async () => {
    await side("Board").click();
    const openImport = async () => {
      await page.getByRole("button", { name: "New tab" }).click();
      await page.locator('[data-page="Launcher"]:visible [data-card="import"]').getByRole("button").click();
      return page.getByRole("dialog", { name: "Import game" });
    };
    let dialog = await openImport();
    await dialog.getByRole("textbox", { name: "PGN game" }).fill(games("Maple", "Nettle"));
    await dialog.getByRole("checkbox", { name: "Save to collection" }).check();
    await dialog.getByRole("textbox", { name: "Name" }).fill("Pasted");
    await dialog.getByRole("button", { name: "Import" }).click();
    await eventually(async () => (await activeTab(page))?.type === "analysis");
    let tab = await activeTab(page);
    assert.deepEqual([tab.file.path, tab.file.numGames, tab.gameNumber], [join(root, "Pasted.pgn"), 2, 0]);
    assert.deepEqual(whites(readFileSync(join(root, "Pasted.pgn"), "utf8")), ["Maple", "Nettle"]);

    const source = join(bridge.home, "three.pgn");
    writeFileSync(source, games("Oak", "Pine", "Quince"));
    dialog = await openImport();
    await bridge.queueDialog("open", source);
    await dialog.getByRole("textbox", { name: "PGN file" }).click();
    await dialog.getByRole("checkbox", { name: "Save to collection" }).check();
    await eventually(async () => (await dialog.getByRole("textbox", { name: "Name" }).inputValue()) === "three");
    await dialog.getByRole("textbox", { name: "Name" }).fill("Pasted");
    await dialog.getByRole("button", { name: "Import" }).click();
    await dialog.getByText("File already exists").waitFor();
    await dialog.getByRole("textbox", { name: "Name" }).fill("Copy");
    await dialog.getByRole("button", { name: "Import" }).click();
    await eventually(async () => (await activeTab(page))?.type === "analysis");
    tab = await activeTab(page);
    assert.deepEqual([tab.file.path, tab.file.numGames], [join(root, "Copy.pgn"), 3]);
    assert.equal(readFileSync(join(root, "Copy.pgn"), "utf8"), readFileSync(source, "utf8"));
  });

  it("deletes a game before the one a tab shows, then saves it in its place; deleting the one on show loads the next", async () => {
    const path = join(root, "Three.pgn");
    writeFileSync(path, games("Alpha", "Beta", "Gamma"));
    await openFreshPage();
    await entry(path).click();
    const preview = page.locator(`[data-file-preview="${path}"]`);
    await preview.locator("[data-game-row]").filter({ hasText: "3. Gamma - Rook" }).click();
    await preview.getByRole("button", { name: "Open" }).click();
    await eventually(async () => (await activeTab(page))?.gameNumber === 2);
    const id = (await activeTab(page)).value;

    await page.locator(`[data-tab-page="${id}"] [data-game-chooser]`).click();
    const list = page.locator(`[data-tab-page="${id}"] [data-game-list]`);
    await list.locator("[data-game-row]").filter({ hasText: "1. Alpha - Rook" }).waitFor();
    await bridge.queueDialog("ask", true);
    await list.getByRole("button", { name: "Delete game 1" }).click();
    await eventually(async () => (await activeTab(page)).gameNumber === 1);
    assert.deepEqual(whites(readFileSync(path, "utf8")), ["Beta", "Gamma"]);
    await list.locator("[data-game-row]").filter({ hasText: "2. Gamma - Rook" }).waitFor();

    await bridge.clearCalls();
    await page.getByRole("button", { name: /^Save PGN/ }).click();
    await eventually(async () => (await bridge.calls()).some((c) => c.command === "write_game" && c.end !== null));
    assert.deepEqual(whites(readFileSync(path, "utf8")), ["Beta", "Gamma"]);

    await bridge.queueDialog("ask", true);
    await list.getByRole("button", { name: "Delete game 2" }).click();
    await eventually(async () => whites(readFileSync(path, "utf8")).length === 1);
    await eventually(async () => (await stored(page, id))?.state.headers.white === "Beta");
    assert.equal((await activeTab(page)).gameNumber, 0);
    assert.deepEqual(browser.errors, []);
  });
});
