// The live page in Debian's Chromium against the test bridge on a private X server: a window
// showing a drawn board is picked, cropped (dragged up and to the left) and recognised by
// the colour model; an orientation the core could not settle is confirmed and the position
// analysed in a tab; compact mode runs Debian's stockfish, follows the window on a timer, and
// leaving the page gives the window its normal size back and ends the engine.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { boardPng, colourModelResources } from "../support/boards.mjs";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { hasDisplayTools, startDisplay } from "../support/display.mjs";

const STOCKFISH = "/usr/games/stockfish";
// Kings and rooks on one rank: neither the pieces nor labels tell which side is at the bottom.
const LEVEL = "8/8/8/r1k2K1R/8/8/8/8";
const LATER = "8/8/8/r1k4R/8/5K2/8/8";

const engine = {
  type: "local",
  name: "Stockfish",
  version: "",
  path: STOCKFISH,
  loaded: true,
  go: { t: "Depth", c: 12 },
  settings: [
    { name: "MultiPV", value: 1 },
    { name: "Threads", value: 1 },
    { name: "Hash", value: 16 },
  ],
};

describe("the live page", { skip: !hasDisplayTools() && "needs Xvfb, openbox and ImageMagick" }, () => {
  let folder;
  let resources;
  let x;
  let bridge;
  let browser;
  let page;
  let boardWindow;
  const picture = () => join(folder, "board.png");
  /** Replaces the picture in one step, so the window never reads half a file. */
  const paint = (placement) => {
    writeFileSync(join(folder, "next.png"), boardPng(placement, { margin: 40 }));
    renameSync(join(folder, "next.png"), picture());
  };

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "tarvenel-live-"));
    resources = colourModelResources();
    x = await startDisplay();
    paint(LEVEL);
    x.show(picture(), "Board window");
    bridge = await startBridge([], { env: { DISPLAY: x.display, TARVENEL_RESOURCE_DIR: resources } });
    browser = await openBrowser();
    page = browser.page;
    await page.goto(bridge.url);
    await page.evaluate((engine) => localStorage.setItem("engines", JSON.stringify([engine])), engine);
    await page.reload();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await x?.stop();
    for (const dir of [folder, resources]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const side = (name) => page.getByRole("navigation", { name: "Main" }).getByRole("link", { name });

  /** Picks the board window and drags from below right of the board to above left of it. */
  async function cropBoard() {
    const entry = page.getByTestId("capturable-window").filter({ hasText: "Board window" });
    await eventually(async () => {
      if ((await entry.count()) > 0) return true;
      await page.getByRole("button", { name: "Refresh window list" }).click();
      return false;
    });
    boardWindow = Number(await entry.getAttribute("data-window-id"));
    await entry.getByRole("button", { name: "Select" }).click();
    const preview = page.locator('[data-testid="window-preview"][data-loaded="true"]');
    await preview.waitFor();
    const box = await preview.boundingBox();
    // The window shows the 720-pixel picture; the board is its middle 640 pixels.
    const at = (f) => ({ x: box.x + box.width * f, y: box.y + box.height * f });
    const from = at(0.98);
    const to = at(0.02);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
    const size = await page.getByTestId("crop-size").textContent();
    assert.match(size, /^\d+ × \d+ px$/);
    await page.getByRole("button", { name: "Use this crop" }).click();
  }

  it("reads the window, asks for the orientation and analyses the position in a tab", async () => {
    await side("Live").click();
    await cropBoard();
    const confirm = page.getByTestId("orientation-confirm");
    await confirm.waitFor();
    await confirm.getByText("Could not auto-detect").waitFor();
    const analyse = page.getByRole("button", { name: "Analyse", exact: true });
    assert.equal(await analyse.isDisabled(), true);
    const setup = page.getByTestId("position-setup-editor");
    const fenField = setup.getByRole("textbox", { name: "FEN" });
    assert.equal(await fenField.inputValue(), `${LEVEL} w - - 0 1`);
    await page.getByRole("button", { name: "Orientation looks right" }).click();
    assert.equal(await analyse.isDisabled(), false);
    // The setup editor's changes are what gets analysed: an empty board cannot be.
    await setup.getByRole("button", { name: "Clear board" }).click();
    await eventually(async () => await analyse.isDisabled());
    await fenField.fill(`${LEVEL} w - - 0 1`);
    await fenField.press("Enter");
    await eventually(async () => !(await analyse.isDisabled()));
    await analyse.click();
    await page.locator("cg-board piece").first().waitFor();
    // The tab list is written to the session's storage when the page is idle.
    const read = () =>
      page.evaluate(() => {
        const active = JSON.parse(sessionStorage.getItem("activeTab") ?? "null");
        const tab = JSON.parse(sessionStorage.getItem("tabs") ?? "[]").find((t) => t.value === active);
        return { tab, state: JSON.parse(sessionStorage.getItem(active) ?? "null")?.state };
      });
    let stored;
    await eventually(async () => (stored = await read()).tab?.type === "analysis" && stored.state !== undefined);
    assert.equal(stored.tab.name, "Live analysis");
    assert.equal(stored.tab.type, "analysis");
    assert.equal(stored.state.headers.fen, `${LEVEL} w - - 0 1`);
    // The tab's engines are on: the loaded engine searches it.
    await eventually(async () =>
      (await bridge.calls()).some((c) => c.command === "get_best_moves" && c.args.tab === stored.tab.value),
    );
  });

  it("follows the window in compact mode and restores the window when the page is left", async () => {
    await side("Live").click();
    await cropBoard();
    await page.getByRole("button", { name: "Orientation looks right" }).click();
    await page.getByRole("button", { name: "Open miniboard" }).click();
    const view = page.getByTestId("compact-view");
    await view.waitFor();
    let window = (await bridge.state()).window;
    assert.deepEqual([window.width, window.height, window.alwaysOnTop], [380, 760, true]);
    // The page takes the size the window was given.
    await page.setViewportSize({ width: 380, height: 760 });
    const best = page.getByTestId("compact-best-move");
    await eventually(async () => (await best.textContent()) !== "-");
    if (process.env.TARVENEL_SCREENSHOTS) {
      // The compact window beside the window it reads.
      const shots = process.env.TARVENEL_SCREENSHOTS;
      await page.screenshot({ path: join(folder, "compact-page.png") });
      x.snapshot(join(folder, "board-window.png"), boardWindow);
      execFileSync("convert", [
        join(folder, "board-window.png"),
        "(",
        join(folder, "compact-page.png"),
        "-background",
        "#241d18",
        "-gravity",
        "west",
        "-splice",
        "16x0",
        ")",
        "-gravity",
        "north",
        "+append",
        join(shots, "compact.png"),
      ]);
    }

    // "a" twice turns auto-refresh on; the window then shows a later position.
    // Both presses in one script turn, so a loaded machine keeps them within the half second.
    await page.evaluate(() => {
      for (let i = 0; i < 2; i++)
        document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    });
    await page.getByRole("textbox", { name: "Auto-refresh interval in seconds" }).waitFor();
    paint(LATER);
    await bridge.waitForLog(/\[live-analysis\] auto-refresh found 8\/8\/8\/r1k4R\/8\/5K2\/8\/8 w/);
    const sessions = [...bridge.logText().matchAll(/\(session ([0-9a-f]{8}),/g)].map((m) => m[1]);
    const session = sessions.at(-1);
    // The same session searches the new position.
    await bridge.waitForLog(
      new RegExp(`searching 8/8/8/r1k4R/8/5K2/8/8 w - - 0 1 with Stockfish \\(session ${session}`),
    );

    // Away from the page, the way the router leaves it: the window comes back, the engine ends.
    await page.evaluate(() => window.history.back());
    await page.getByTestId("compact-view").waitFor({ state: "detached" });
    await eventually(async () => {
      const w = (await bridge.state()).window;
      return w.width === 1200 && w.height === 800 && w.alwaysOnTop === false;
    });
    await eventually(async () => {
      const logs = await page.evaluate(
        ([path, tab]) => window.tarvenelBridge.invoke("get_engine_logs", { engine: path, tab }),
        [STOCKFISH, session],
      );
      return Array.isArray(logs) && logs.length === 0;
    });
    assert.ok((await bridge.calls()).some((c) => c.command === "kill_engine" && c.args.tab === session));
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  it("opens compact mode at once in quick mode, and returns to it from the tab that Edit opens", async () => {
    const quick = async (fallback) => {
      await page.evaluate((fallback) => {
        localStorage.setItem("quick-live-analysis", "true");
        localStorage.setItem("quick-live-analysis-fallback-on-ambiguous", JSON.stringify(fallback));
      }, fallback);
      await page.reload();
      await side("Live").click();
    };
    const windowState = async () => {
      const w = (await bridge.state()).window;
      return [w.width, w.height, w.alwaysOnTop];
    };
    // The window shows the level board again (it redraws within a second of the change).
    paint(LEVEL);
    await eventually(async () => {
      const source = { windowId: boardWindow, x: 0, y: 0, width: 720, height: 720 };
      const read = await page.evaluate(
        (source) => window.tarvenelBridge.invoke("detect_screenshot_position", { source }),
        source,
      );
      return read.fen === LEVEL;
    });
    // With the fallback on, a board of undecided orientation waits for the user.
    await quick(true);
    await bridge.clearCalls();
    await cropBoard();
    await page.getByTestId("orientation-confirm").waitFor();
    assert.ok(!(await bridge.calls()).some((c) => c.command.includes("set_size")));

    await quick(false);
    await cropBoard();
    await page.getByTestId("compact-view").waitFor();
    assert.deepEqual(await windowState(), [380, 760, true]);
    await page.getByRole("button", { name: "Edit", exact: true }).click();
    const back = page.getByRole("button", { name: "Return to compact view" });
    await back.waitFor();
    assert.deepEqual(await windowState(), [1200, 800, false]);
    await page.getByRole("tab", { name: "Live analysis (edit)" }).waitFor();
    await back.click();
    await page.getByTestId("compact-view").waitFor();
    assert.deepEqual(await windowState(), [380, 760, true]);
    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByTestId("compact-view").waitFor({ state: "detached" });
    await eventually(async () => JSON.stringify(await windowState()) === JSON.stringify([1200, 800, false]));
    await page.evaluate(() => localStorage.removeItem("quick-live-analysis"));
  });
});
