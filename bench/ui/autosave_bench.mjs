// One save of a game in the middle of a 12,000-game PGN file, in Chromium against the test
// bridge (use a release build of it): from the save key to the end of the core's write, and
// the write itself, as the bridge's call log times it. The tab's game is the file's game
// 6,000, as when the file was opened and that game chosen; the first save follows a count
// of the file (its offsets known), the second one a write (the offsets dropped).
//
//   TARVENEL_BRIDGE=<release build>/src/tarvenel-bridge TARVENEL_UI_DIST=ui/dist \
//     node bench/ui/autosave_bench.mjs [selfplay-11200.pgn.zst] [runs]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { eventually, startBridge } from "../../ui/tests/support/bridge.mjs";

const source = process.argv[2] ?? "/work/shared/data/selfplay-11200.pgn.zst";
const runs = Number(process.argv[3] ?? 5);
const GAMES = 12_000;
const MIDDLE = 6_000;

// The file: the source's games, repeated until there are 12,000.
const text = execFileSync("zstd", ["-dc", source], {
  maxBuffer: 1 << 30,
}).toString("utf8");
const games = text.split(/\n(?=\[Event )/).map((g) => g.trim() + "\n\n");
const all = Array.from({ length: GAMES }, (_, i) => games[i % games.length]);
const folder = mkdtempSync(join(tmpdir(), "tarvenel-autosave-"));
const path = join(folder, "games.pgn");
writeFileSync(path, all.join(""));
console.log(
  `${GAMES} games, ${(all.join("").length / 1e6).toFixed(1)} MB; saving game ${MIDDLE}`,
);

const bridge = await startBridge([path]);
const browser = await openBrowser();
const { page } = browser;
const tabs = async () =>
  JSON.parse(
    (await page.evaluate(() => sessionStorage.getItem("tabs"))) ?? "[]",
  );

try {
  // The command line opens the file (counted); the middle game comes in through the import
  // dialog and takes the place of the file tab's game, as if chosen in the game list.
  await page.goto(bridge.url);
  await eventually(async () =>
    (await tabs()).some((t) => t.file?.path === path),
  );
  const fileTab = (await tabs()).find((t) => t.file?.path === path).value;
  await page.getByRole("button", { name: "New tab" }).click();
  await page
    .locator('[data-page="Launcher"]:visible [data-card="import"] button')
    .click();
  const dialog = page.getByRole("dialog", { name: "Import game" });
  await dialog.getByRole("textbox", { name: "PGN game" }).fill(all[MIDDLE]);
  await dialog.getByRole("button", { name: "Import" }).click();
  await eventually(
    async () =>
      (await tabs()).length === 2 && (await tabs())[1].type === "analysis",
  );
  const imported = (await tabs())[1].value;

  const total = [];
  const write = [];
  for (let run = 0; run <= runs; run++) {
    // An unsaved edit of the middle game, kept over a reload; the reload counts the file
    // again (the command line opens it once more in a tab of its own).
    await page.evaluate(
      ({ fileTab, imported, run, MIDDLE }) => {
        const game = JSON.parse(sessionStorage.getItem(imported));
        game.state.root.comment = `edit ${run}`;
        game.state.dirty = true;
        sessionStorage.setItem(fileTab, JSON.stringify(game));
        const list = JSON.parse(sessionStorage.getItem("tabs"));
        const kept = list.filter(
          (t) => t.value === fileTab || t.value === imported,
        );
        kept.find((t) => t.value === fileTab).gameNumber = MIDDLE;
        sessionStorage.setItem("tabs", JSON.stringify(kept));
        sessionStorage.setItem("activeTab", JSON.stringify(fileTab));
      },
      { fileTab, imported, run, MIDDLE },
    );
    await page.reload();
    await eventually(async () => (await tabs()).length === 3);
    await page
      .getByRole("tablist", { name: "Tabs" })
      .getByRole("tab")
      .first()
      .click();
    await bridge.clearCalls();
    for (const key of ["first", "second"]) {
      const start = Date.now();
      await page.keyboard.press("Control+s");
      let done;
      await eventually(async () => {
        const calls = (await bridge.calls()).filter(
          (c) => c.command === "write_game" && c.end !== null,
        );
        done = calls[key === "first" ? 0 : 1];
        return done !== undefined;
      });
      if (done.error !== undefined)
        throw new Error(`the write failed: ${done.error}`);
      // The first round warms the page and the file's pages in the system's cache.
      if (run === 0) continue;
      total.push({ key, ms: done.end - start });
      write.push({ key, ms: done.end - done.start });
    }
  }
  const median = (list, key) => {
    const values = list
      .filter((e) => e.key === key)
      .map((e) => e.ms)
      .sort((a, b) => a - b);
    return values[Math.floor(values.length / 2)].toFixed(1);
  };
  for (const key of ["first", "second"])
    console.log(
      `${key} save after ${key === "first" ? "a count" : "a write"}: key to written ${median(total, key)} ms, ` +
        `write_game ${median(write, key)} ms (median of ${runs})`,
    );
} finally {
  await browser.close();
  await bridge.stop();
  rmSync(folder, { recursive: true, force: true });
}
