// The database view's games list on a large database: the time from a page, sort or filter
// change (the click) to the next painted frame that shows the new rows, on the first pages and
// on the deepest one, with the search indexes and without them. Each run starts from a
// reloaded page, so the view's own answers are never reused; the core's file cache is warm.
// Release core, the built interface, Debian's Chromium, and a database such as the one that
// bench/db/game_list_bench.cpp builds (it is copied, never written):
//   TARVENEL_BRIDGE=.../tarvenel-bridge TARVENEL_UI_DIST=ui/dist TARVENEL_BENCH_DB=.../bench-games.db3 \
//     node bench/ui/database_view.mjs [runs]
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { startBridge } from "../../ui/tests/support/bridge.mjs";

const RUNS = Number(process.argv[2] ?? 3);
const source = process.env.TARVENEL_BENCH_DB;
if (!source)
  throw new Error("TARVENEL_BENCH_DB must name the database to measure");

const query = (change = {}) => ({
  options: {
    skipCount: false,
    page: 1,
    pageSize: 25,
    sort: "date",
    direction: "desc",
    ...change.options,
  },
  player1: null,
  player2: null,
  tournament_id: null,
  start_date: null,
  end_date: null,
  range1: [0, 3000],
  range2: [0, 3000],
  sides: "WhiteBlack",
  outcome: change.outcome ?? null,
  position: null,
  wanted_result: null,
  eco_ranges: null,
});

// What the view shows before the change, and the change: a click in the games table, or a
// result chosen in the filters.
const CASES = [
  { name: "page 1 -> 2", start: query(), click: { page: "2" } },
  { name: "page 1 -> last (deep)", start: query(), click: { page: "last" } },
  {
    name: "sort by plies, page 1",
    start: query(),
    click: { column: "ply_count" },
  },
  {
    name: "sorted by plies: -> last (deep)",
    start: query({ options: { sort: "ply_count" } }),
    click: { page: "last" },
  },
  { name: "filter White wins, page 1", start: query(), result: "White wins" },
  {
    name: "filtered: -> last (deep)",
    start: query({ outcome: "1-0" }),
    click: { page: "last" },
  },
];

const bridge = await startBridge();
const browser = await openBrowser();
const { page } = browser;
const call = (command, args) =>
  page.evaluate(
    ([c, a]) => window.tarvenelBridge.invoke(c, a),
    [command, args],
  );

async function prepare(name, indexed) {
  const file = join(bridge.dataFolder, "db", `${name}.db3`);
  copyFileSync(source, file);
  await call(indexed ? "create_indexes" : "delete_indexes", { file });
  const info = await call("get_db_info", { file });
  return { type: "success", ...info, title: name, file };
}

/** Milliseconds from the change to the painted frame after the new rows are in. */
async function measure(database, testCase) {
  await page.evaluate(
    ([db, start]) =>
      sessionStorage.setItem(
        "database-view",
        JSON.stringify({
          state: {
            database: db,
            activeTab: "games",
            games: { isFilterExpanded: true, query: start },
          },
          version: 0,
        }),
      ),
    [database, testCase.start],
  );
  await page.goto(bridge.address(`/databases/${encodeURIComponent(database.title)}`));
  await page
    .locator('[data-table="games"]:not([data-loading]) [data-row="0"]')
    .waitFor();
  if (testCase.result)
    await page.getByRole("textbox", { name: "Result" }).click();
  await bridge.clearCalls();
  const wall = await page.evaluate(async ({ click, result }) => {
    const table = document.querySelector('[data-table="games"]');
    const target = result
      ? [...document.querySelectorAll('[role="option"]')].find(
          (o) => o.textContent === result,
        )
      : click.column
        ? table.querySelector(`[data-column="${click.column}"] button`)
        : click.page === "last"
          ? [...table.querySelectorAll(".mantine-Pagination-control")]
              .filter((b) => /^\d+$/.test(b.textContent))
              .at(-1)
          : [...table.querySelectorAll(".mantine-Pagination-control")].find(
              (b) => b.textContent === click.page,
            );
    const done = new Promise((resolve) => {
      let seenLoading = false;
      const observer = new MutationObserver(() => {
        if (table.hasAttribute("data-loading")) seenLoading = true;
        else if (seenLoading && table.querySelector('[data-row="0"]')) {
          observer.disconnect();
          resolve();
        }
      });
      observer.observe(table, {
        attributes: true,
        subtree: true,
        childList: true,
      });
    });
    const start = performance.now();
    target.click();
    await done;
    // The frame after the next animation frame has been painted.
    await new Promise((r) =>
      requestAnimationFrame(() => requestAnimationFrame(r)),
    );
    return performance.now() - start;
  }, testCase);
  // The core's share: its answer to the list's question, count included.
  const asked = (await bridge.calls()).filter(
    (c) => c.command === "get_games" && c.end !== null,
  );
  return { wall, core: asked.reduce((sum, c) => sum + (c.end - c.start), 0) };
}

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  await page.goto(bridge.url);
  for (const indexed of [true, false]) {
    const database = await prepare(indexed ? "Indexed" : "Plain", indexed);
    console.log(
      `${database.game_count.toLocaleString("en-US")} games, ${indexed ? "with" : "without"} indexes (median, min, max of ${RUNS} runs in ms; the core's median share)`,
    );
    for (const testCase of CASES) {
      const runs = [];
      for (let run = 0; run < RUNS; run++)
        runs.push(await measure(database, testCase));
      const walls = runs.map((r) => r.wall);
      const shown = [median(walls), Math.min(...walls), Math.max(...walls)].map(
        (t) => t.toFixed(0).padStart(6),
      );
      const core = median(runs.map((r) => r.core)).toFixed(0);
      console.log(
        `  ${testCase.name.padEnd(34)} ${shown.join(" ")}   (core ${core})`,
      );
    }
  }
  if (browser.errors.length > 0) console.log("page errors:", browser.errors);
} finally {
  await browser.close();
  await bridge.stop();
}
