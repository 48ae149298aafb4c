// The missing-move search of a starter repertoire against a reference database of 100,000
// games (set another count as the first argument), in Debian's Chromium against the test
// bridge (use a release build of it and the built interface). The database is the self-play
// collection repeated until it holds that many games, imported by the core's own import.
//   - first: from "Look for missing moves" until the table is painted, on a database the
//     position search has not read yet (the core reads its games into memory first);
//   - again: the same search after a reload of the page (the core keeps the games and its
//     answers), from the click until the table is painted.
// The starter is the second argument ("Italian Game" unless given).
//   TARVENEL_BRIDGE=.../tarvenel-bridge TARVENEL_UI_DIST=ui/dist node bench/ui/missing_moves.mjs [games] [starter]
import { execFileSync } from "node:child_process";
import { createWriteStream, existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { startBridge } from "../../ui/tests/support/bridge.mjs";

const GAMES = Number(process.argv[2] ?? 100_000);
const STARTER = process.argv[3] ?? "Italian Game";
const here = dirname(fileURLToPath(import.meta.url));
const SOURCE =
  process.env.TARVENEL_SELFPLAY_PGN ?? join(here, "..", "..", "..", "..", "shared", "data", "selfplay-11200.pgn.zst");
if (!existsSync(SOURCE)) throw new Error(`no self-play collection at ${SOURCE}: set TARVENEL_SELFPLAY_PGN`);

/** The collection's games repeated until `count` are written; the number written. */
async function writeGames(path, count) {
  const games = execFileSync("zstd", ["-dc", SOURCE], { maxBuffer: 1 << 30 })
    .toString("utf8")
    .split(/\n(?=\[Event )/)
    .filter((g) => g.trim());
  const out = createWriteStream(path);
  for (let i = 0; i < count; i++) out.write(games[i % games.length].trimEnd() + "\n\n");
  await new Promise((resolve) => out.end(resolve));
  return count;
}

const bridge = await startBridge();
const browser = await openBrowser();
const { page } = browser;
try {
  await page.goto(bridge.url);
  const pgn = join(bridge.home, "reference.pgn");
  const written = await writeGames(pgn, GAMES);
  const database = join(bridge.dataFolder, "db", "Reference.db3");
  let start = performance.now();
  await page.evaluate(
    ([file, dbPath]) =>
      window.tarvenelBridge.invoke("convert_pgn", { file, dbPath, timestamp: null, title: "Reference", description: null }),
    [pgn, database],
  );
  const importMs = performance.now() - start;
  await page.evaluate((path) => localStorage.setItem("reference-database", JSON.stringify(path)), database);
  await page.reload();

  const tab = () => page.locator("[data-tab-page]:visible");
  await page.locator('[data-card="repertoire"]').getByRole("button", { name: "Open" }).click();
  await tab().locator(`[data-starter="${STARTER}"]`).getByRole("button", { name: "Install & Build" }).click();
  const search = async () => {
    const button = tab().getByRole("button", { name: "Look for missing moves" });
    await button.waitFor();
    const t0 = performance.now();
    await button.click();
    await tab().locator("[data-missing-moves]").waitFor();
    return performance.now() - t0;
  };
  const first = await search();
  const rows = await tab().locator("[data-missing]").count();
  const moves = JSON.parse(await readFile(join(bridge.home, "documents", "Velmora", `${STARTER}.info`), "utf8"));
  // The tab keeps its result for the run: without it the button comes back.
  await page.evaluate(() => sessionStorage.removeItem("missing-moves"));
  await page.reload();
  await tab().locator(`[data-repertoire$="${STARTER}.pgn"]`).getByRole("button", { name: "Build" }).click();
  const again = await search();
  const load = (await readFile("/proc/loadavg", "utf8")).split(" ").slice(0, 3).join(" ");
  console.log(
    `${STARTER} (${moves.type}) against ${written.toLocaleString("en")} games: ` +
      `first search ${Math.round(first)} ms, again ${Math.round(again)} ms, ${rows} missing moves; ` +
      `import ${Math.round(importMs)} ms; load ${load}`,
  );
  if (browser.errors.length) console.log("page errors:", browser.errors);
} finally {
  await browser.close();
  await bridge.stop();
}
