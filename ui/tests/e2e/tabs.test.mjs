// The tab strip in Debian's Chromium: every operation, and the list surviving a reload.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { startBridge } from "../support/bridge.mjs";

const names = (page) => page.getByRole("tablist", { name: "Tabs" }).getByRole("tab").allInnerTexts();
const tab = (page, name) => page.getByRole("tablist", { name: "Tabs" }).getByRole("tab", { name, exact: true });
const activeName = (page) => page.locator('[role="tab"][aria-selected="true"]').innerText();
const stored = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem("tabs") ?? "null"));

describe("the tab strip", () => {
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

  it("creates, renames, duplicates, reorders, switches and closes tabs, and keeps them across a reload", async () => {
    const { page, errors } = browser;
    await page.goto(bridge.url);
    await page.locator('[data-page="Board"]').waitFor();
    const plus = page.getByRole("button", { name: "New tab" });
    await plus.click();
    await plus.click();
    assert.deepEqual(await names(page), ["New Tab", "New Tab", "New Tab"]);

    // Rename the active (third) tab with F2, then the first by a double click.
    await page.locator("body").press("F2");
    const field = page.getByRole("textbox", { name: "Tab name" });
    await field.fill("Najdorf");
    await field.press("Enter");
    await tab(page, "New Tab").first().dblclick();
    await page.getByRole("textbox", { name: "Tab name" }).fill("Endgames");
    await page.getByRole("textbox", { name: "Tab name" }).press("Enter");
    assert.deepEqual(await names(page), ["Endgames", "New Tab", "Najdorf"]);

    // A left click selects a tab and opens no menu; a right click opens exactly one, whose
    // Duplicate appends a copy and activates it.
    await tab(page, "New Tab").click();
    assert.equal(await activeName(page), "New Tab");
    await tab(page, "Najdorf").click({ button: "right" });
    const menu = page.getByRole("menu");
    await menu.waitFor();
    assert.equal(await menu.count(), 1);
    await menu.getByRole("menuitem", { name: "Duplicate Tab" }).click();
    assert.deepEqual(await names(page), ["Endgames", "New Tab", "Najdorf", "Najdorf"]);
    assert.equal(await activeName(page), "Najdorf");

    // Drag the first tab past the second.
    const from = await tab(page, "Endgames").boundingBox();
    const to = await tab(page, "New Tab").boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2, { steps: 3 });
    await page.mouse.move(to.x + to.width - 5, to.y + to.height / 2, { steps: 10 });
    await page.mouse.up();
    assert.deepEqual(await names(page), ["New Tab", "Endgames", "Najdorf", "Najdorf"]);

    // Alt+digit, Alt+9 for the last, Ctrl+Tab and Ctrl+Shift+Tab around the ends.
    await page.keyboard.press("Alt+2");
    assert.equal(await activeName(page), "Endgames");
    await page.keyboard.press("Control+1");
    assert.equal(await activeName(page), "New Tab");
    await page.keyboard.press("Control+Shift+Tab");
    assert.equal(await page.locator('[role="tab"][aria-selected="true"]').count(), 1);
    const last = await stored(page);
    assert.equal(await page.evaluate(() => JSON.parse(sessionStorage.getItem("activeTab"))), last[3].value);
    await page.keyboard.press("Control+Tab");
    assert.equal(await activeName(page), "New Tab");
    await page.keyboard.press("Alt+9");
    assert.equal(await page.evaluate(() => JSON.parse(sessionStorage.getItem("activeTab"))), last[3].value);

    // A middle click closes a tab; Ctrl+W closes the active one, whose right neighbour takes over.
    await tab(page, "New Tab").click({ button: "middle" });
    assert.deepEqual(await names(page), ["Endgames", "Najdorf", "Najdorf"]);
    await page.keyboard.press("Alt+1");
    await page.keyboard.press("Control+w");
    assert.deepEqual(await names(page), ["Najdorf", "Najdorf"]);
    assert.equal(await page.evaluate(() => JSON.parse(sessionStorage.getItem("activeTab"))), last[2].value);

    const before = await stored(page);
    await page.reload();
    await page.locator('[data-page="Board"]').waitFor();
    assert.deepEqual(await names(page), ["Najdorf", "Najdorf"]);
    assert.deepEqual(await stored(page), before);
    assert.equal(await page.evaluate(() => JSON.parse(sessionStorage.getItem("activeTab"))), last[2].value);

    // Closing every tab leaves one fresh new tab.
    await page.getByRole("button", { name: "Close tab" }).first().click();
    await page.getByRole("button", { name: "Close tab" }).first().click();
    assert.deepEqual(await names(page), ["New Tab"]);
    assert.equal(await activeName(page), "New Tab");
    assert.deepEqual(errors, []);
  });

  it("opens exactly one tab with New tab's keys, from any page", async () => {
    const { page } = browser;
    await page.goto(bridge.address("/engines"));
    await page.locator('[data-page="Engines"]').waitFor();
    const count = (await stored(page))?.length ?? 1;
    await page.keyboard.press("Control+t");
    await page.locator('[data-page="Board"]').waitFor();
    assert.equal(new URL(page.url()).pathname, "/");
    assert.equal((await stored(page)).length, count + 1);
    assert.equal(await activeName(page), "New Tab");
  });

  it("shows one New Tab for a stored tab list that is not one", async () => {
    const { page } = browser;
    await page.goto(bridge.url);
    await page.evaluate(() => sessionStorage.setItem("tabs", '[{"name": 3}]'));
    await page.reload();
    await page.locator('[data-page="Board"]').waitFor();
    assert.deepEqual(await names(page), ["New Tab"]);
  });

  it("gives a board tab three tiles named by the tab, in one arrangement for all tabs", async () => {
    const { page } = browser;
    await page.goto(bridge.url);
    await page.evaluate(() => {
      sessionStorage.setItem(
        "tabs",
        JSON.stringify([
          { name: "One", value: "0000000a", type: "analysis" },
          { name: "Two", value: "0000000b", type: "analysis" },
        ]),
      );
      sessionStorage.setItem("activeTab", '"0000000a"');
      localStorage.setItem(
        "windowsState",
        JSON.stringify({
          currentNode: {
            direction: "row",
            first: "left",
            second: { direction: "column", first: "topRight", second: "bottomRight" },
            splitPercentage: 0,
          },
        }),
      );
    });
    await page.reload();
    await page.locator("#left-0000000a").waitFor({ state: "attached" });
    for (const id of ["left-0000000a", "topRight-0000000a", "bottomRight-0000000a", "left-0000000b"])
      assert.equal(await page.locator(`#${id}`).count(), 1, id);
    // Every tab's page stays mounted; only the active one shows.
    assert.equal(await page.locator("#topRight-0000000a").isVisible(), true);
    assert.equal(await page.locator("#topRight-0000000b").isVisible(), false);
    // The left pane is shrunk to nothing but its border.
    assert.ok(((await page.locator("#left-0000000a").boundingBox())?.width ?? 0) <= 2);
    await page.evaluate(() => localStorage.removeItem("windowsState"));
  });
});
