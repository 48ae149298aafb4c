// Games into tabs and back into files in Debian's Chromium: the launcher's import (text, file,
// FEN), saving through the save dialog and reopening, a file that cannot be written, a reload,
// and a command-line file without games.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const GAME = '[Event "Club"]\n[White "Alder"]\n[Black "Birch"]\n[Result "*"]\n\n1. e4 e5 2. Nf3 Nc6 *\n';
const SKIPPING = '[Event "Club"]\n[White "Cedar"]\n[Black "Dogwood"]\n[Result "*"]\n\n1. d4 d5 2. Ke3 *\n';

const stored = (page, key) => page.evaluate((k) => JSON.parse(sessionStorage.getItem(k) ?? "null"), key);
// Nothing is stored before the first change: the one New Tab of the start.
const tabs = async (page) => (await stored(page, "tabs")) ?? [];
/** The record of the tab on show (before any change nothing is stored). */
const active = async (page) => {
  const id = await page.locator("[data-tab-page]:visible").getAttribute("data-tab-page");
  return (await tabs(page)).find((t) => t.value === id);
};
const mainLine = (game) => {
  const sans = [];
  for (let node = game.state.root.children[0]; node; node = node.children[0]) sans.push(node.san);
  return sans;
};

describe("games in tabs and files", () => {
  let bridge;
  let browser;
  let page;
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

  const launcher = () => page.locator('[data-page="Launcher"]:visible');
  const openImport = async () => {
    if (((await active(page))?.type ?? "new") !== "new") await page.getByRole("button", { name: "New tab" }).click();
    await launcher().locator('[data-card="import"]').getByRole("button").click();
    return page.getByRole("dialog", { name: "Import game" });
  };
  const imported = async (name) => {
    await eventually(async () => (await active(page))?.type === "analysis" && (await active(page)).name === name);
    return active(page);
  };

  it("turns the same tab into a card's kind", async () => {
    const before = await active(page);
    await launcher().locator('[data-card="play"]').getByRole("button").click();
    await eventually(async () => (await active(page))?.type === "play");
    assert.deepEqual(await tabs(page), [{ ...before, ...(await active(page)), name: "New Game", type: "play" }]);
    await page.getByRole("button", { name: "New tab" }).click();
  });

  it("imports a game from text, from a file and from a FEN, and refuses a bad FEN", async () => {
    let dialog = await openImport();
    await dialog.getByRole("textbox", { name: "PGN game" }).fill(GAME);
    await dialog.getByRole("button", { name: "Import" }).click();
    const fromText = await imported("Alder - Birch");
    assert.equal(fromText.file, undefined);
    assert.deepEqual(mainLine(await stored(page, fromText.value)), ["e4", "e5", "Nf3", "Nc6"]);

    // A move that cannot be played is named in a warning.
    dialog = await openImport();
    await dialog.getByRole("textbox", { name: "PGN game" }).fill(SKIPPING);
    await dialog.getByRole("button", { name: "Import" }).click();
    await imported("Cedar - Dogwood");
    await page.getByRole("alert").filter({ hasText: "2. Ke3" }).waitFor();

    const path = join(bridge.home, "three.pgn");
    writeFileSync(path, GAME + "\n" + SKIPPING + "\n" + GAME);
    dialog = await openImport();
    await bridge.queueDialog("open", path);
    await dialog.getByRole("textbox", { name: "PGN file" }).click();
    await eventually(async () => (await dialog.getByRole("textbox", { name: "PGN file" }).inputValue()) === path);
    assert.equal(await dialog.getByRole("textbox", { name: "PGN game" }).isDisabled(), true);
    await dialog.getByRole("button", { name: "Import" }).click();
    const fromFile = await imported("Alder - Birch");
    assert.deepEqual(
      {
        path: fromFile.file.path,
        name: fromFile.file.name,
        numGames: fromFile.file.numGames,
        game: fromFile.gameNumber,
      },
      { path, name: "three", numGames: 3, game: 0 },
    );

    dialog = await openImport();
    await dialog.getByRole("radio", { name: "FEN" }).click();
    const fen = dialog.getByRole("textbox", { name: "FEN" });
    const importButton = dialog.getByRole("button", { name: "Import" });
    assert.equal(await importButton.isDisabled(), true);
    await fen.fill("8/8/8 w - - 0 1");
    await fen.press("Enter");
    await dialog.getByText("Invalid board").waitFor();
    assert.equal(await importButton.isDisabled(), false);
    assert.equal((await active(page)).type, "new");
    await fen.fill("  4k3/8/8/8/8/8/4P3/4K3 b - - 0 40 ");
    await fen.press("Enter");
    const fromFen = await imported("Analysis Board");
    const game = await stored(page, fromFen.value);
    assert.equal(game.state.root.fen, "4k3/8/8/8/8/8/4P3/4K3 b - - 0 40");
    assert.equal(game.state.headers.fen, "4k3/8/8/8/8/8/4P3/4K3 b - - 0 40");
    assert.deepEqual(browser.errors, []);
  });

  it("saves through the save dialog, reopens the file, and keeps every tab's game over a reload", async () => {
    const list = await tabs(page);
    const fromText = list.find((t) => t.name === "Alder - Birch" && !t.file);
    await page.getByRole("tablist", { name: "Tabs" }).getByRole("tab").nth(list.indexOf(fromText)).click();
    assert.equal((await active(page)).value, fromText.value);
    const folder = join(bridge.home, "out");
    mkdirSync(folder);
    await bridge.queueDialog("save", join(folder, "saved"));
    await page.keyboard.press("Control+s");
    const path = join(folder, "saved.pgn");
    await eventually(async () => (await active(page)).file?.path === path);
    assert.match(readFileSync(path, "utf8"), /\[White "Alder"\][^]*1\. e4 e5 2\. Nf3 Nc6 \*/);

    await bridge.queueDialog("open", path);
    const count = (await tabs(page)).length;
    await page.keyboard.press("Control+o");
    await eventually(async () => (await tabs(page)).length === count + 1);
    const reopened = await active(page);
    assert.equal(reopened.name, "Alder - Birch");
    assert.equal(reopened.file.numGames, 1);
    assert.deepEqual(mainLine(await stored(page, reopened.value)), ["e4", "e5", "Nf3", "Nc6"]);

    // An edit made before the reload is still there after it, unsaved.
    await page.evaluate((id) => {
      const game = JSON.parse(sessionStorage.getItem(id));
      game.state.root.comment = "kept over the reload";
      game.state.dirty = true;
      sessionStorage.setItem(id, JSON.stringify(game));
    }, reopened.value);
    const before = await page.evaluate(() => ({ ...sessionStorage }));
    await page.reload();
    await page.locator('[data-page="Board"]').waitFor();
    const after = await page.evaluate(() => ({ ...sessionStorage }));
    for (const tab of await tabs(page))
      assert.deepEqual(JSON.parse(after[tab.value] ?? "null"), JSON.parse(before[tab.value] ?? "null"));
    assert.deepEqual(JSON.parse(after.tabs), JSON.parse(before.tabs));
    assert.equal((await active(page)).value, reopened.value);
  });

  it("keeps a tab whose file cannot be written open and unsaved, with the error", async () => {
    const tab = await active(page);
    const folder = join(bridge.home, "out");
    // The file's folder becomes a regular file: no write can reach the file.
    renameSync(folder, `${folder}.moved`);
    writeFileSync(folder, "in the way");
    await page.keyboard.press("Control+w");
    const dialog = page.getByRole("dialog", { name: "Unsaved Changes" });
    await dialog.getByRole("button", { name: "Save and Close" }).click();
    await page.getByRole("alert").filter({ hasText: "Error" }).waitFor();
    await dialog.waitFor({ state: "hidden" });
    assert.ok((await tabs(page)).some((t) => t.value === tab.value));
    assert.equal((await stored(page, tab.value)).state.dirty, true);

    rmSync(folder);
    renameSync(`${folder}.moved`, folder);
    await page.keyboard.press("Control+w");
    await dialog.getByRole("button", { name: "Save and Close" }).click();
    await eventually(async () => !(await tabs(page)).some((t) => t.value === tab.value));
    assert.match(readFileSync(join(folder, "saved.pgn"), "utf8"), /\{kept over the reload\}/);
    assert.deepEqual(browser.errors, []);
  });
});

describe("a command-line file without games", () => {
  it("shows the red Error notice and opens no tab", async () => {
    const folder = mkdtempSync(join(tmpdir(), "tarvenel-empty-"));
    const empty = join(folder, "empty.pgn");
    writeFileSync(empty, "\n");
    const withFile = await startBridge([empty]);
    const browser = await openBrowser();
    try {
      await browser.page.goto(withFile.url);
      const notice = browser.page.getByRole("alert").filter({ hasText: "holds no game" });
      await notice.waitFor();
      assert.match(await notice.innerText(), /^Error\n/);
      assert.ok(
        (await browser.page.evaluate(() => JSON.parse(sessionStorage.getItem("tabs") ?? "[]"))).every(
          (t) => t.type === "new",
        ),
      );
    } finally {
      await browser.close();
      await withFile.stop();
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
