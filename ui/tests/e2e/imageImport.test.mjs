// The import dialog's image source in Debian's Chromium against the test bridge, whose piece
// detector is the small colour model: a drawn board is recognised, turned and imported; an
// image beyond the core's limits is refused before anything is sent; an answer for an
// earlier image, or for a dialog closed meanwhile, never shows.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { boardPng, colourModelResources, encodePng } from "../support/boards.mjs";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";
const KINGS = "8/8/3k4/8/8/4K3/8/8";

describe("a position from an image", () => {
  let resources;
  let bridge;
  let browser;
  let page;
  before(async () => {
    resources = colourModelResources();
    bridge = await startBridge([], { env: { TARVENEL_RESOURCE_DIR: resources } });
    browser = await openBrowser();
    page = browser.page;
    await page.goto(bridge.url);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    if (resources) rmSync(resources, { recursive: true, force: true });
  });

  const openImage = async () => {
    await page.getByRole("button", { name: "New tab" }).click();
    await page.locator('[data-page="Launcher"]:visible [data-card="import"]').getByRole("button").click();
    const dialog = page.getByRole("dialog", { name: "Import game" });
    await dialog.getByText("Image", { exact: true }).click();
    return dialog;
  };
  const drop = (dialog, name, buffer) =>
    dialog.locator('input[type="file"]').setInputFiles({ name, mimeType: "image/png", buffer });
  const detections = async () => (await bridge.calls()).filter((c) => c.command === "detect_position");

  it("recognises a drawn board, turns it for Black at the bottom and imports it", async () => {
    const dialog = await openImage();
    await drop(dialog, "board.png", boardPng(START, { margin: 40 }));
    const placement = dialog.getByTestId("image-placement");
    await eventually(async () => (await placement.count()) > 0 && (await placement.textContent()) === START);
    await dialog.getByText("Black bottom").click();
    assert.equal(await placement.textContent(), "RNBKQBNR/PPPPPPPP/8/8/8/8/pppppppp/rnbkqbnr");
    await dialog.getByText("White bottom").click();
    assert.equal(await placement.textContent(), START);
    await dialog.getByText("Black", { exact: true }).click();
    await dialog.getByRole("button", { name: "Import" }).click();
    await dialog.waitFor({ state: "detached" });
    // The tab list is written to the session's storage when the page is idle.
    const read = () =>
      page.evaluate(() => {
        const active = JSON.parse(sessionStorage.getItem("activeTab") ?? "null");
        const tab = JSON.parse(sessionStorage.getItem("tabs") ?? "[]").find((t) => t.value === active);
        return { tab, state: JSON.parse(sessionStorage.getItem(active) ?? "null")?.state };
      });
    let stored;
    await eventually(async () => (stored = await read()).tab?.type === "analysis" && stored.state !== undefined);
    assert.equal(stored.tab.type, "analysis");
    assert.equal(stored.tab.name, "Analysis Board");
    assert.equal(stored.state.headers.fen, `${START} b - - 0 1`);
    assert.equal(stored.state.headers.orientation, undefined);
  });

  it("refuses an image beyond the core's limits at once, with the core's wording", async () => {
    await bridge.clearCalls();
    const dialog = await openImage();
    await drop(
      dialog,
      "wide.png",
      encodePng(16385, 8, () => [200, 200, 200]),
    );
    await dialog.getByTestId("image-error").waitFor();
    assert.equal(
      await dialog.getByTestId("image-error").textContent(),
      "Image too large (16385x8 pixels). Maximum supported size is 64 megapixels with sides up to 16384 pixels.",
    );
    assert.deepEqual(await detections(), []);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("shows only the answer of the last image, and nothing once the dialog was closed", async () => {
    // A large picture keeps the core busy while the next one is dropped.
    const slow = boardPng(KINGS, { square: 360, margin: 100 });
    await bridge.clearCalls();
    let dialog = await openImage();
    await drop(dialog, "slow.png", slow);
    await eventually(async () => (await detections()).length === 1);
    await drop(dialog, "quick.png", boardPng(START, { margin: 40 }));
    await eventually(
      async () => (await detections()).every((c) => c.end !== null) && (await detections()).length === 2,
    );
    const [first, second] = await detections();
    assert.ok(first.end > second.start, "the first answer came while the second image was detecting");
    assert.equal(first.ok.fen, KINGS);
    const placement = dialog.getByTestId("image-placement");
    await eventually(async () => (await placement.count()) > 0);
    assert.equal(await placement.textContent(), START);

    await bridge.clearCalls();
    await drop(dialog, "slow.png", slow);
    await eventually(async () => (await detections()).length === 1);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.locator('[data-page="Launcher"]:visible [data-card="import"]').getByRole("button").click();
    dialog = page.getByRole("dialog", { name: "Import game" });
    await dialog.getByText("Image", { exact: true }).click();
    assert.equal(await dialog.getByTestId("image-placement").count(), 0);
    // Every placement the dialog shows from now on is recorded.
    await page.evaluate(() => {
      window.shownPlacements = [];
      new MutationObserver(() => {
        const shown = document.querySelector('[data-testid="image-placement"]')?.textContent;
        if (shown && window.shownPlacements.at(-1) !== shown) window.shownPlacements.push(shown);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await eventually(async () => (await detections())[0].end !== null);
    // Answers come over one stream in order: the late one arrives before the next image's.
    await drop(dialog, "quick.png", boardPng(START, { margin: 40 }));
    await eventually(async () => (await page.evaluate(() => window.shownPlacements)).includes(START));
    assert.deepEqual(await page.evaluate(() => window.shownPlacements), [START]);
  });
});
