// Calls per second through the test bridge, from Debian's Chromium through the page's own
// bridge module: `memory_size` one call at a time, then with 32 calls in flight (median of
// RUNS runs of CALLS calls each).
// Usage: node bench/shell/bridge_calls.mjs BUILD_DIR [CALLS] [RUNS]   (BUILD_DIR: a Release build)
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const top = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const [build, calls = "2000", runs = "5"] = process.argv.slice(2);
if (!build) {
  console.error(
    "usage: node bench/shell/bridge_calls.mjs BUILD_DIR [CALLS] [RUNS]",
  );
  process.exit(2);
}
const program = resolve(build, "src/tarvenel-bridge");
if (!existsSync(program)) {
  console.error(`no ${program}: build the target tarvenel-bridge first`);
  process.exit(1);
}
const config = JSON.parse(
  readFileSync(join(top, "config/tarvenel.json"), "utf8"),
);
process.env.TARVENEL_BRIDGE = program;
process.env.TARVENEL_UI_DIST ??= resolve(top, "config", config.ui.dist);

const { startBridge } = await import(join(top, "ui/tests/support/bridge.mjs"));
const { openBrowser } = await import(join(top, "ui/tests/support/browser.mjs"));

const bridge = await startBridge();
const browser = await openBrowser();
try {
  await browser.page.goto(bridge.url);
  await browser.page.waitForFunction(() => window.tarvenelBridge);
  const serial = [];
  const parallel = [];
  for (let run = 0; run < Number(runs); ++run) {
    const rates = await browser.page.evaluate(async (count) => {
      const { invoke } = window.tarvenelBridge;
      for (let i = 0; i < 100; ++i) await invoke("memory_size");
      let start = performance.now();
      for (let i = 0; i < count; ++i) await invoke("memory_size");
      const one = count / ((performance.now() - start) / 1000);
      let next = 0;
      const worker = async () => {
        while (next++ < count) await invoke("memory_size");
      };
      start = performance.now();
      await Promise.all(Array.from({ length: 32 }, worker));
      return { one, flight: count / ((performance.now() - start) / 1000) };
    }, Number(calls));
    serial.push(rates.one);
    parallel.push(rates.flight);
  }
  const median = (values) =>
    values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(
    `calls per second through the bridge (memory_size, ${calls} calls, median of ${runs}):`,
  );
  console.log(`  one at a time: ${median(serial).toFixed(0)}`);
  console.log(`  32 in flight:  ${median(parallel).toFixed(0)}`);
} finally {
  await browser.close();
  await bridge.stop();
}
