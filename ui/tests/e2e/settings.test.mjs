// The settings page in Debian's Chromium: every row writes its setting at once.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { startBridge } from "../support/bridge.mjs";

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const section = (page, name) => page.getByRole("tab", { name, exact: true }).click();

// [section, row, key, the stored text after the row is used]
const SWITCHES = [
  ["Board", "Piece destinations", "show-dests", "false"],
  ["Board", "Move highlight", "move-highlight", "false"],
  ["Board", "Arrows", "show-arrows", "false"],
  ["Board", "Snap arrows", "snap-dests", "false"],
  ["Board", "Consecutive arrows", "show-consecutive-arrows", "true"],
  ["Board", "Best move arrow", "show-best-move-arrow", "false"],
  ["Board", "Several best move arrows", "show-multiple-best-move-arrows", "true"],
  ["Board", "Erase drawings on click", "erase-drawables-on-click", "true"],
  ["Board", "Auto promotion", "auto-promote", "false"],
  ["Board", "Coordinates", "show-coordinates", "true"],
  ["Board", "Auto save", "auto-save", "false"],
  ["Board", "Preview board", "preview-board-on-hover", "false"],
  ["Board", "Scroll through moves", "board-scroll", "false"],
  ["Inputs", "Text input", "move-input", "true"],
  ["Inputs", "Spell check", "spell-check", "true"],
  ["Live analysis", "Quick mode", "quick-live-analysis", "true"],
  ["Live analysis", "Confirm doubtful orientations", "quick-live-analysis-fallback-on-ambiguous", "false"],
  ["Live analysis", "Minimise the main window", "quick-live-analysis-minimise-main", "false"],
  ["Anarchy", "Forced en passant", "forced-ep", "true"],
];

describe("the settings page", () => {
  let bridge;
  let browser;
  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });
  beforeEach(async () => {
    const { page } = browser;
    await page.goto(bridge.address("/settings"));
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.locator('[data-page="Settings"]').waitFor();
  });

  it("opens on the board section; each switch and select writes its key", async () => {
    const { page } = browser;
    assert.equal(await page.getByRole("tab", { name: "Board", exact: true }).getAttribute("aria-selected"), "true");
    for (const [name, label, key, value] of SWITCHES) {
      await section(page, name);
      await page.locator(`[data-row="${label}"] .mantine-Switch-track`).click();
      assert.equal(await stored(page, key), value, key);
    }
    await section(page, "Board");
    for (const [label, option, key, value] of [
      ["Move notation", "Letters (K Q R B N)", "letters", '"letters"'],
      ["Ways to Move Pieces", "Click", "move-method", '"select"'],
    ]) {
      await page.getByRole("textbox", { name: label }).click();
      await page.getByRole("option", { name: option }).click();
      assert.equal(await stored(page, key), value, key);
    }
    // Animation speed: one step of 50 down from 500.
    await page.getByRole("slider", { name: "Animation speed" }).focus();
    await page.keyboard.press("ArrowLeft");
    assert.equal(await stored(page, "animation-speed"), "450");
    await section(page, "Appearance");
    await page.getByRole("button", { name: "Board image" }).click();
    await page.getByRole("option", { name: "maple2" }).click();
    assert.equal(await stored(page, "board-image"), '"maple2.jpg"');
    await page.getByRole("button", { name: "Board image" }).click();
    const swatch = await page.getByRole("option", { name: "wood4" }).locator("img").getAttribute("src");
    assert.equal(swatch, "/board/wood4.thumbnail.jpg");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "grape", exact: true }).click();
    assert.equal(await stored(page, "accent-color"), '"grape"');
  });

  it("restores the piece set shown before when the list closes without a choice", async () => {
    const { page } = browser;
    await section(page, "Appearance");
    const picker = page.getByRole("button", { name: "Piece set" });
    await picker.click();
    await page.getByRole("option", { name: "Pixel" }).hover();
    assert.equal(await stored(page, "piece-set"), '"pixel"');
    await page.waitForSelector('link[href="/pieces/pixel.css"]', { state: "attached" });
    await page.keyboard.press("Escape");
    assert.equal(await stored(page, "piece-set"), '"staunty"');
    await page.waitForSelector('link[href="/pieces/staunty.css"]', { state: "attached" });
    // A choice stays.
    await picker.click();
    await page.getByRole("option", { name: "Merida" }).hover();
    await page.getByRole("option", { name: "Merida" }).click();
    assert.equal(await stored(page, "piece-set"), '"merida"');
    assert.equal(await picker.innerText(), "Merida");
  });

  it("stores the volume as a fraction and plays one sample; a cleared coverage field stores 50", async () => {
    const { page } = browser;
    const samples = [];
    page.on(
      "request",
      (r) => new URL(r.url()).pathname.startsWith("/sound/") && samples.push(new URL(r.url()).pathname),
    );
    await section(page, "Sound");
    const track = page.locator('[data-row="Volume"] .mantine-Slider-trackContainer');
    // The section's panel may still be laying out when it shows: click once the track stays put.
    let box = await track.boundingBox();
    for (let before = null; JSON.stringify(before) !== JSON.stringify(box);) {
      before = box;
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      box = await track.boundingBox();
    }
    await page.mouse.click(box.x + box.width * 0.2, box.y + box.height / 2);
    await page.waitForFunction(() => localStorage.getItem("sound-volume") !== null, null, { timeout: 0 });
    assert.equal(await stored(page, "sound-volume"), "0.2");
    await page.waitForFunction(() => performance.getEntriesByType("resource").some((e) => e.name.includes("/sound/")));
    assert.deepEqual(samples, ["/sound/standard/Move.mp3"]);
    await page.getByRole("button", { name: "Collection" }).click();
    await page.getByRole("option", { name: "Piano" }).click();
    assert.equal(await stored(page, "sound-collection"), '"piano"');

    await section(page, "Opening report");
    const coverage = page.getByRole("textbox", { name: "Coverage" });
    await coverage.fill("80");
    assert.equal(await stored(page, "percentage-coverage"), "80");
    await coverage.fill("");
    assert.equal(await stored(page, "percentage-coverage"), "50");
    await page.getByRole("textbox", { name: "Minimum games" }).fill("12");
    assert.equal(await stored(page, "minimum-games"), "12");
  });

  it("records a binding that persists, and Reset restores the 35 defaults", async () => {
    const { page } = browser;
    await section(page, "Keybinds");
    const rows = page.locator("tbody tr");
    assert.equal(await rows.count(), 35);
    await page.getByRole("button", { name: "New tab: ctrl+t" }).click();
    assert.equal(await page.getByTestId("recorded-keys").innerText(), "Press any key");
    const confirm = page.getByRole("button", { name: "Confirm" });
    await page.keyboard.down("Control");
    // A modifier alone is not a binding.
    assert.equal(await confirm.isDisabled(), true);
    await page.keyboard.press("KeyN");
    await page.keyboard.up("Control");
    assert.equal(await page.getByTestId("recorded-keys").innerText(), "ctrl+n");
    await confirm.click();
    await page.reload();
    await section(page, "Keybinds");
    await page.getByRole("button", { name: "New tab: ctrl+n" }).waitFor();
    assert.equal(JSON.parse(await stored(page, "keybinds")).NEW_TAB.keys, "ctrl+n");
    await page.getByRole("button", { name: "Reset" }).click();
    assert.equal(await stored(page, "keybinds"), null);
    await page.getByRole("button", { name: "New tab: ctrl+t" }).waitFor();
    assert.equal(await rows.count(), 35);
  });

  it("shows the default files folder and the version in the footer", async () => {
    const { page } = browser;
    await section(page, "Directories");
    assert.match(await page.getByTestId("document-dir").innerText(), /documents\/Velmora$/);
    await page.getByText(/^Tarvenel v\d+\.\d+\.\d+/).waitFor();
  });
});
