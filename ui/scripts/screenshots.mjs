// Saves a picture of every page and kind of tab at the window's 1200 x 800 into docs/, each
// with something in it (tests/support/tour.mjs). Run from ui/ as the browser tests are:
//   TARVENEL_BRIDGE=../build/test/src/tarvenel-bridge TARVENEL_UI_DIST=$PWD/dist node scripts/screenshots.mjs [NAME...]
// Stockfish from Debian's "stockfish" package (/usr/games/stockfish) fills the engine lines.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../tests/support/browser.mjs";
import { startBridge } from "../tests/support/bridge.mjs";
import { prepare, STOPS } from "../tests/support/tour.mjs";

const DOCS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "docs");
const wanted = process.argv.slice(2);

const bridge = await startBridge();
const browser = await openBrowser();
let failed = false;
try {
  const context = await prepare(browser.page, bridge);
  for (const stop of STOPS.filter((s) => wanted.length === 0 || wanted.includes(s.name))) {
    const page = await browser.page.context().newPage();
    try {
      await stop.show(page, bridge, context);
      // No pointer over a control, no caret blinking in a field.
      await page.mouse.move(0, 0);
      await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
      await page.screenshot({ path: join(DOCS, `${stop.name}.png`) });
      console.log(`docs/${stop.name}.png`);
    } catch (e) {
      failed = true;
      console.error(`${stop.name}: ${e.message}`);
    } finally {
      await page.close();
    }
  }
} finally {
  await browser.close();
  await bridge.stop();
}
process.exit(failed ? 1 : 0);
