// The built interface in Debian's Chromium against the real core behind the test bridge.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { startBridge } from "../support/bridge.mjs";

/** The fill colour of primary buttons. */
const filledAccent = (page) =>
  page.evaluate(() =>
    getComputedStyle(document.documentElement).getPropertyValue("--mantine-primary-color-filled").trim().toUpperCase(),
  );

const PAGES = [
  ["Board", "/", "Board"],
  ["Accounts", "/accounts", "Accounts"],
  ["Files", "/files", "Files"],
  ["Databases", "/databases", "Databases"],
  ["Engines", "/engines", "Engines"],
  ["Live", "/live", "Live"],
  ["Activity", "/activity", "Puzzle Activity"],
  ["Settings", "/settings", "Settings"],
];

describe("the interface in a browser", () => {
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

  it("renders the frame: side bar, board page, theme and piece set", async () => {
    const { page, errors } = browser;
    // The window opens the page by its file name.
    await page.goto(new URL("/index.html", bridge.url).href);
    await page.getByRole("heading", { name: "Board" }).waitFor();
    const nav = page.getByRole("navigation", { name: "Main" });
    assert.equal(await nav.getByRole("link").count(), 8);
    assert.equal(await page.locator("cg-board piece").count(), 32);
    assert.equal(await page.locator('link[href="/pieces/staunty.css"]').count(), 1);
    assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), "dark");
    assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), "100%");
    assert.equal(await filledAccent(page), "#854C1A");
    // The piece sheet reached the pieces and the board image is served.
    const image = await page.waitForFunction(() => {
      const style = getComputedStyle(document.querySelector("cg-board piece.pawn.white")).backgroundImage;
      return style !== "none" && style;
    });
    assert.match(await image.jsonValue(), /^url\("data:image\/svg\+xml;base64,/);
    const board = await page.request.get(new URL("/board/wood.jpg", bridge.url).href);
    assert.equal(board.headers()["content-type"], "image/jpeg");
    assert.equal(new URL(page.url()).pathname, "/");
    await bridge.waitForLog(/The user interface has started/);
    // Records of the shell's log channel reach the console at their level, without colours.
    const warned = page.waitForEvent(
      "console",
      (m) => m.type() === "warning" && m.text().includes("from the log channel"),
    );
    await page.evaluate(() =>
      window.tarvenelBridge.emit("log://log", { level: 4, message: "\u001b[33mfrom the log channel\u001b[0m" }),
    );
    assert.equal((await warned).text(), "from the log channel");
    assert.deepEqual(errors, []);
  });

  it("routes to every page from the side bar and marks only its entry", async () => {
    const { page } = browser;
    await page.goto(bridge.url);
    const nav = page.getByRole("navigation", { name: "Main" });
    for (const [label, path, heading] of PAGES) {
      await nav.getByRole("link", { name: label }).click();
      await page.getByRole("heading", { level: 1, name: heading }).waitFor();
      assert.equal(new URL(page.url()).pathname.replace(/\/$/, "") || "/", path);
      const current = await nav
        .locator('[aria-current="page"]')
        .evaluateAll((links) => links.map((l) => l.getAttribute("aria-label")));
      assert.deepEqual(current, [label], `on ${path}`);
    }
    // A database's own page lies below "/databases": the Databases entry stays marked.
    await page.goto(new URL("/databases/Twic", bridge.url).href);
    await page.getByRole("heading", { level: 1, name: "Twic" }).waitFor();
    const current = await nav
      .locator('[aria-current="page"]')
      .evaluateAll((links) => links.map((l) => l.getAttribute("aria-label")));
    assert.deepEqual(current, ["Databases"]);
    // With a database selected in the database view, the list leads straight to it.
    await page.evaluate(() =>
      sessionStorage.setItem("database-view", JSON.stringify({ version: 0, state: { database: { title: "Twic" } } })),
    );
    await nav.getByRole("link", { name: "Board" }).click();
    await nav.getByRole("link", { name: "Databases" }).click();
    await page.getByRole("heading", { level: 1, name: "Twic" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/databases/Twic");
    await page.evaluate(() => sessionStorage.removeItem("database-view"));
  });

  it("keeps settings across a reload", async () => {
    const { page } = browser;
    await page.goto(new URL("/settings", bridge.url).href);
    await page.getByText("Light", { exact: true }).click();
    assert.equal(await filledAccent(page), "#C77E29");
    await page.getByLabel("Font size").fill("150");
    await page.getByRole("textbox", { name: "Accent colour" }).click();
    await page.getByRole("option", { name: "blue", exact: true }).click();
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Settings" }).waitFor();
    assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), "light");
    assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), "150%");
    assert.equal(await page.getByRole("textbox", { name: "Accent colour" }).inputValue(), "blue");
    const stored = await page.evaluate(() => ({
      scheme: localStorage.getItem("color-scheme"),
      accent: localStorage.getItem("accent-color"),
      fontSize: localStorage.getItem("font-size"),
    }));
    assert.deepEqual(stored, { scheme: "light", accent: '"blue"', fontSize: "150" });
    assert.match(await page.getByTestId("document-dir").innerText(), /documents\/Velmora$/);
  });
});

describe("a failing command", () => {
  it("shows the core's error in a red notice titled Error, and logs it", async () => {
    // The command line names a file that does not exist: opening it fails in the core.
    const bridge = await startBridge(["/no/such/folder/games.pgn"]);
    const browser = await openBrowser();
    try {
      await browser.page.goto(bridge.url);
      const notice = browser.page.getByRole("alert").filter({ hasText: "Error" });
      await notice.waitFor();
      const message = await notice.innerText();
      assert.match(message, /^Error\n/);
      const [color, red] = await notice.evaluate((e) => [
        getComputedStyle(e).getPropertyValue("--notification-color").trim(),
        getComputedStyle(document.documentElement).getPropertyValue("--mantine-color-red-filled").trim(),
      ]);
      assert.equal(color, red);
      const text = message.split("\n").slice(1).join(" ").trim();
      assert.notEqual(text, "");
      await bridge.waitForLog(/Opening file from command line: \/no\/such\/folder\/games\.pgn/);
      await bridge.waitForLog(new RegExp(`\\[webview\\]\\[ERROR\\] .*${text.replace(/[.*+?^${}()|[\]\\`]/g, "\\$&")}`));
      const tabs = await browser.page.evaluate(() => JSON.parse(sessionStorage.getItem("tabs") ?? "[]"));
      assert.ok(
        tabs.every((t) => t.type !== "analysis"),
        "no tab was opened",
      );
    } finally {
      await browser.close();
      await bridge.stop();
    }
  });
});
