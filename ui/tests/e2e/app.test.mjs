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
    await page.goto(bridge.address("/index.html"));
    await page.locator('[data-page="Board"]').waitFor();
    const nav = page.getByRole("navigation", { name: "Main" });
    assert.equal(await nav.getByRole("link").count(), 8);
    // A first start shows one new tab, active.
    const tabs = page.getByRole("tablist", { name: "Tabs" }).getByRole("tab");
    assert.deepEqual(await tabs.allInnerTexts(), ["New Tab"]);
    assert.equal(await tabs.first().getAttribute("aria-selected"), "true");
    assert.equal(await page.locator('link[href="/pieces/staunty.css"]').count(), 1);
    assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), "dark");
    assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), "100%");
    assert.equal(await filledAccent(page), "#854C1A");
    // The piece sheet reaches pieces (drawn by their role and colour) and the board image is served.
    const image = await page.evaluate(async () => {
      const piece = document.createElement("piece");
      piece.className = "pawn white";
      document.body.appendChild(piece);
      for (;;) {
        const style = getComputedStyle(piece).backgroundImage;
        if (style !== "none") return (piece.remove(), style);
        await new Promise((r) => setTimeout(r, 20));
      }
    });
    assert.match(image, /^url\("data:image\/svg\+xml;base64,/);
    const board = await page.request.get(bridge.address("/board/wood.jpg"));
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
      await page.locator(`[data-page="${heading}"]`).waitFor();
      assert.equal(new URL(page.url()).pathname.replace(/\/$/, "") || "/", path);
      const current = await nav
        .locator('[aria-current="page"]')
        .evaluateAll((links) => links.map((l) => l.getAttribute("aria-label")));
      assert.deepEqual(current, [label], `on ${path}`);
    }
    // A database's own page lies below "/databases": the Databases entry stays marked.
    await page.goto(bridge.address("/databases/Twic"));
    await page.locator('[data-page="Twic"]').waitFor();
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
    await page.locator('[data-page="Twic"]').waitFor();
    assert.equal(new URL(page.url()).pathname, "/databases/Twic");
    await page.evaluate(() => sessionStorage.removeItem("database-view"));
  });

  it("applies the appearance settings at once and keeps them across a reload", async () => {
    const { page } = browser;
    await page.goto(bridge.address("/settings"));
    await page.getByRole("tab", { name: "Appearance" }).click();
    await page.getByText("Light", { exact: true }).click();
    assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), "light");
    assert.equal(await filledAccent(page), "#C77E29");
    // The font size is written when the knob is let go; five steps of 10 up from 100.
    const fontSize = page.getByRole("slider", { name: "Font size" });
    await fontSize.focus();
    for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), "150%");
    await page.getByRole("button", { name: "blue", exact: true }).click();
    assert.equal(await filledAccent(page), "#228BE6");
    await page.getByRole("textbox", { name: "Language" }).click();
    await page.getByRole("option", { name: "Deutsch" }).click();
    // German at once, and English where German has no text of its own.
    await page.getByRole("tab", { name: "Darstellung" }).waitFor();
    await page.getByRole("tab", { name: "Live analysis" }).waitFor();
    await page.reload();
    await page.getByRole("tab", { name: "Darstellung" }).click();
    assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), "light");
    assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), "150%");
    assert.equal(await page.getByRole("button", { name: "blue", exact: true }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByRole("textbox", { name: "Sprache" }).inputValue(), "Deutsch");
    const stored = await page.evaluate(() => ({
      scheme: localStorage.getItem("color-scheme"),
      accent: localStorage.getItem("accent-color"),
      fontSize: localStorage.getItem("font-size"),
      lang: localStorage.getItem("lang"),
    }));
    assert.deepEqual(stored, { scheme: "light", accent: '"blue"', fontSize: "150", lang: "de_DE" });
    await page.getByRole("tab", { name: "Ordner" }).click();
    assert.match(await page.getByTestId("document-dir").innerText(), /documents\/Velmora$/);
    await page.evaluate(() => localStorage.clear());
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
