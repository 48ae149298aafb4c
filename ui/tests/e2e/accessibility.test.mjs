// Every page and kind of tab through axe-core in Debian's Chromium: nothing serious or
// critical (colour contrast, names of controls, roles), in the light and the dark scheme.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import AxeBuilder from "@axe-core/playwright";
import { openBrowser } from "../support/browser.mjs";
import { startBridge } from "../support/bridge.mjs";
import { prepare, STOPS } from "../support/tour.mjs";

const BLOCKING = new Set(["serious", "critical"]);

for (const scheme of ["dark", "light"]) {
  describe(`accessibility in the ${scheme} scheme`, () => {
    let bridge;
    let browser;
    let context;
    before(async () => {
      bridge = await startBridge();
      browser = await openBrowser();
      context = await prepare(browser.page, bridge);
      await browser.page.evaluate((s) => localStorage.setItem("color-scheme", s), scheme);
    });
    after(async () => {
      await browser?.close();
      await bridge?.stop();
    });

    for (const stop of STOPS)
      it(`${stop.name} has no serious or critical violation`, async (t) => {
        // A page of its own for each: one that crashed spoils no other.
        const page = await browser.page.context().newPage();
        t.after(() => page.close());
        await stop.show(page, bridge, context);
        const { violations } = await new AxeBuilder({ page }).analyze();
        const counts = {};
        for (const v of violations) counts[v.impact] = (counts[v.impact] ?? 0) + 1;
        t.diagnostic(`${scheme} ${stop.name}: ${JSON.stringify(counts)}`);
        const blocking = violations
          .filter((v) => BLOCKING.has(v.impact))
          .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
        assert.deepEqual(blocking, []);
      });
  });
}
