// The repertoire tab in Debian's Chromium against the real core: a starter installed (and
// never over an existing file), its missing moves searched in a reference database imported
// from a fixture, a few cards trained, and the progress kept over a reload and a rename on
// the files page.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { dragPiece } from "../support/board.mjs";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const SHOTS = process.env.TARVENEL_SCREENSHOTS;
const FIXTURE = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures", "repertoire-reference.pgn");
const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

describe("the repertoire tab", () => {
  let bridge;
  let browser;
  let page;
  let root;
  let italian;
  let reference;
  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
    page = browser.page;
    root = join(bridge.home, "documents", "Velmora");
    italian = join(root, "Italian Game.pgn");
    await page.goto(bridge.url);
    reference = join(bridge.dataFolder, "db", "Reference.db3");
    await page.evaluate(
      ([file, dbPath]) =>
        window.tarvenelBridge.invoke("convert_pgn", {
          file,
          dbPath,
          timestamp: null,
          title: "Reference",
          description: null,
        }),
      [FIXTURE, reference],
    );
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  const tabPage = () => page.locator("[data-tab-page]:visible");
  const hub = () => tabPage().locator('[data-page="RepertoireHub"]');
  const notice = (text) => page.getByRole("alert").filter({ hasText: text });
  const deck = (path) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), `deck-${path}-0`);
  const toHub = async () => {
    await tabPage().getByRole("button", { name: "Back to the list" }).click();
    await hub().waitFor();
  };
  const tabId = () => tabPage().getAttribute("data-tab-page");
  /** The game stored for the tab on show, as session storage keeps it. */
  const game = async () => (await stored(await tabId()))?.state;
  const stored = async (key) => {
    await page.evaluate(() => window.dispatchEvent(new Event("pagehide")));
    return page.evaluate((k) => JSON.parse(sessionStorage.getItem(k) ?? "null"), key);
  };

  it("installs the Italian Game from the launcher, and never over a file of that name", async () => {
    await page.locator('[data-card="repertoire"]').getByRole("button", { name: "Open" }).click();
    await hub().getByText("No repertoires yet").waitFor();
    await hub().locator('[data-starter="Italian Game"]').getByRole("button", { name: "Install & Build" }).click();
    await tabPage().locator('[data-repertoire-panel="build"]').waitFor();
    assert.equal(await tabPage().locator("[data-repertoire-name]").innerText(), "Italian Game");
    const text = readFileSync(italian, "utf8");
    assert.match(text, /^\[Event "Italian Game"\]\n\[Site ""\]\n/);
    assert.match(text, /\[Orientation "white"\]\n\n1\. e4 e5 2\. Nf3 Nc6 3\. Bc4 Bc5 \(3\.\.\. Nf6/);
    assert.deepEqual(JSON.parse(readFileSync(join(root, "Italian Game.info"), "utf8")), {
      type: "repertoire",
      tags: [],
    });
    assert.equal(await tabPage().locator('[data-stat="total"]').innerText(), "25");
    const tabs = await stored("tabs");
    assert.equal(tabs.find((t) => t.type === "repertoire").file.path, italian);

    await toHub();
    await hub().locator(`[data-repertoire="${italian}"]`).waitFor();
    await hub().locator('[data-starter="Italian Game"]').getByRole("button", { name: "Install & Build" }).click();
    await notice("File already exists").waitFor();
    const create = hub().getByRole("textbox", { name: "Repertoire name" });
    await create.fill("Italian Game");
    await hub().getByRole("button", { name: "Create repertoire" }).click();
    await hub().getByText("File already exists").waitFor();
    await create.fill("../Outside");
    await hub().getByRole("button", { name: "Create repertoire" }).click();
    await hub().getByText('A name cannot hold "/" or "\\"').waitFor();
    assert.equal(readFileSync(italian, "utf8"), text);
    assert.equal(existsSync(join(bridge.home, "documents", "Outside.pgn")), false);
  });

  it("finds the missing moves in the reference database; a failed search ends its progress", async () => {
    const panel = tabPage().locator('[data-repertoire-panel="build"]');
    // A reference database that cannot be read: the error shows, and the button is back.
    await page.evaluate((path) => localStorage.setItem("reference-database", JSON.stringify(path)), "/nowhere/x.db3");
    await page.reload();
    await hub().locator(`[data-repertoire="${italian}"]`).getByRole("button", { name: "Build" }).click();
    await panel.getByRole("button", { name: "Look for missing moves" }).click();
    await page.getByRole("alert").filter({ hasText: "Error" }).first().waitFor();
    await panel.getByRole("button", { name: "Look for missing moves" }).waitFor();
    assert.equal(await panel.locator("[data-missing-progress]").count(), 0);

    await page.evaluate((path) => localStorage.setItem("reference-database", JSON.stringify(path)), reference);
    await page.reload();
    await hub().locator(`[data-repertoire="${italian}"]`).getByRole("button", { name: "Build" }).click();
    await panel.getByRole("button", { name: "Look for missing moves" }).click();
    await panel.locator("[data-missing-moves]").waitFor();
    const rows = await panel.locator("[data-missing]").allInnerTexts();
    assert.deepEqual(
      rows.map((r) => r.split(/\s+/).join(" ")),
      ["1... c5 5 25.0%", "2... d6 3 20.0%"],
    );
    // A row moves the board to its position.
    await panel.locator('[data-missing="d6"]').click();
    await eventually(async () => (await game())?.position?.join() === "0,0,0");
  });

  it("trains: a wrong move is not made, a right one rates 4, See answer rates 1", async () => {
    await tabPage().getByText("Train repertoire").click();
    const panel = tabPage().locator("[data-practice]");
    await panel.waitFor();
    await eventually(async () => (await deck(italian))?.positions.length === 12);
    await panel.locator('[data-count="unseen"]').filter({ hasText: "Unseen: 12" }).waitFor();

    await panel.getByRole("button", { name: "Next" }).click();
    await eventually(async () => (await game())?.position?.length === 0);
    await dragPiece(page, "d2", "d4");
    await notice(/^Incorrect/).waitFor();
    assert.deepEqual((await deck(italian)).logs, []);
    assert.equal((await game()).root.children.length, 1);

    await dragPiece(page, "e2", "e4");
    await notice(/^Correct/).waitFor();
    // Rated 4, and the next card comes by itself: the position after 1... e5.
    await eventually(async () => (await deck(italian))?.logs.length === 1);
    await eventually(async () => (await game())?.position?.join() === "0,0");
    await panel.getByRole("button", { name: "See answer" }).click();
    await eventually(async () => (await deck(italian))?.logs.length === 2);
    const { logs, positions } = await deck(italian);
    assert.deepEqual(
      logs.map((l) => [l.rating, l.fen === START]),
      [
        [4, true],
        [1, false],
      ],
    );
    assert.deepEqual(
      positions.slice(0, 3).map((p) => [p.answer, p.card.reps]),
      [
        ["e4", 1],
        ["Nf3", 1],
        ["Bc4", 0],
      ],
    );
    // The answer is shown: one move on along the main line.
    await eventually(async () => (await game())?.position?.join() === "0,0,0");
    if (SHOTS) {
      // The picture after the board's animation; the checks above do not wait for it.
      await page.waitForTimeout(1500);
      await page.screenshot({ path: join(SHOTS, "repertoire.png") });
    }
  });

  it("keeps the progress over a reload and a rename on the files page", async () => {
    const before = await deck(italian);
    await page.reload();
    await hub().locator(`[data-repertoire="${italian}"]`).waitFor();
    assert.deepEqual(await deck(italian), before);
    await hub().locator(`[data-repertoire="${italian}"]`).getByRole("button", { name: "Train" }).click();
    await tabPage().locator("[data-practice]").waitFor();
    assert.deepEqual(await deck(italian), before);

    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Files" }).click();
    const entry = page.locator(`[data-entry="${italian}"]`);
    await entry.locator("[data-deck-badge]").waitFor();
    await entry.click();
    await page.getByRole("button", { name: "Edit metadata" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit file" });
    await dialog.getByRole("textbox", { name: "Name" }).fill("Italian renamed");
    await dialog.getByRole("button", { name: "Edit" }).click();
    const renamed = join(root, "Italian renamed.pgn");
    await page.locator(`[data-entry="${renamed}"]`).locator("[data-deck-badge]").waitFor();
    assert.deepEqual(await deck(renamed), before);
    assert.equal(await deck(italian), null);

    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Board" }).click();
    const panel = tabPage().locator("[data-practice]");
    await panel.waitFor();
    assert.equal(await tabPage().locator("[data-repertoire-name]").innerText(), "Italian renamed");
    await toHub();
    await hub().locator(`[data-repertoire="${renamed}"]`).waitFor();
    assert.deepEqual(await deck(renamed), before);
    assert.deepEqual(browser.errors, []);
  });
});
