// The activity page over 100,000 puzzle attempts (set another count as the first argument),
// in Debian's Chromium against the test bridge (use a release build of it and the built
// interface). The activity database is made by the core (its first attempt) and filled with
// SQLite's own shell in one transaction: attempts over the last 400 days in five puzzle
// databases, of every completion kind.
//   - core: the page's three opening calls (summary, the calendar's days, the databases),
//     asked together from the page;
//   - page: from choosing "Activity" in the side bar until the summary and the calendar are
//     painted, each time from another page.
// BENCH_SCREENSHOT=file.png keeps a picture of the page.
//   TARVENEL_BRIDGE=.../tarvenel-bridge TARVENEL_UI_DIST=ui/dist node bench/ui/activity_page.mjs [attempts] [runs]
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { startBridge } from "../../ui/tests/support/bridge.mjs";

const ATTEMPTS = Number(process.argv[2] ?? 100_000);
const RUNS = Number(process.argv[3] ?? 7);
const KINDS = ["correct", "assisted", "retried", "revealed", "incorrect"];

let seed = 7;
const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
const ms = (x) => `${x.toFixed(1)} ms`;
const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const dateText = (d) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

function fill(dbPath, folder) {
  const now = new Date();
  const rows = [];
  for (let i = 0; i < ATTEMPTS; i++) {
    const back = Math.floor(random() ** 2 * 400);
    const day = new Date(
      now.getFullYear(),
      now.getMonth(),
      now.getDate() - back,
      8 + Math.floor(random() * 12),
    );
    const db = Math.floor(random() * 5);
    const kind = KINDS[Math.floor(random() * KINDS.length)];
    rows.push(
      `(${i + 1},'/puzzles/set${db}.db3','Set ${db}',${600 + Math.floor(random() * 2200)},'${kind}','${day.toISOString()}','${dateText(day)}')`,
    );
  }
  const sql = join(folder, "attempts.sql");
  const insert =
    "INSERT INTO puzzle_attempts(puzzle_id, database_path, database_title, rating, completion, attempted_at, local_date) VALUES";
  const chunks = [];
  for (let i = 0; i < rows.length; i += 1000)
    chunks.push(`${insert}\n${rows.slice(i, i + 1000).join(",\n")};`);
  writeFileSync(sql, `BEGIN;\n${chunks.join("\n")}\nCOMMIT;\n`);
  execFileSync("sqlite3", [dbPath, `.read ${sql}`]);
}

const bridge = await startBridge();
const browser = await openBrowser();
try {
  const { page } = browser;
  await page.goto(bridge.url);
  const dbPath = join(bridge.dataFolder, "activity", "puzzle_activity.db3");
  const call = (command, args) =>
    page.evaluate(
      ([c, a]) => window.tarvenelBridge.invoke(c, a),
      [command, args],
    );
  // The core makes the file and its table with the first attempt; the rest go in directly.
  await call("get_puzzle_activity_summary", {
    dbPath,
    todayLocalDate: dateText(new Date()),
  });
  let t0 = performance.now();
  fill(dbPath, bridge.home);
  console.log(
    `${ATTEMPTS.toLocaleString("en-US")} attempts written in ${ms(performance.now() - t0)}`,
  );

  const core = [];
  for (let run = 0; run < RUNS; run++) {
    core.push(
      await page.evaluate(async (dbPath) => {
        const invoke = window.tarvenelBridge.invoke;
        const now = new Date();
        const text = (d) =>
          `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
        const back = new Date(
          now.getFullYear(),
          now.getMonth(),
          now.getDate() - 365,
        );
        const from = new Date(
          back.getFullYear(),
          back.getMonth(),
          back.getDate() - back.getDay(),
        );
        const start = performance.now();
        await Promise.all([
          invoke("get_puzzle_activity_summary", {
            dbPath,
            todayLocalDate: text(now),
          }),
          invoke("get_puzzle_activity_range", {
            dbPath,
            fromDate: text(from),
            toDate: text(now),
          }),
          invoke("get_puzzle_activity_by_database", { dbPath }),
        ]);
        return performance.now() - start;
      }, dbPath),
    );
  }
  console.log(
    `core, the three opening calls together: median ${ms(median(core))} of ${core.map(ms).join(", ")}`,
  );

  for (const [command, args] of [
    [
      "get_puzzle_activity_summary",
      { dbPath, todayLocalDate: dateText(new Date()) },
    ],
    [
      "get_puzzle_activity_range",
      { dbPath, fromDate: "2000-01-01", toDate: dateText(new Date()) },
    ],
    ["get_puzzle_activity_by_database", { dbPath }],
  ]) {
    const alone = [];
    for (let run = 0; run < RUNS; run++) {
      const start = performance.now();
      await call(command, args);
      alone.push(performance.now() - start);
    }
    console.log(`core, ${command} alone: median ${ms(median(alone))}`);
  }

  const shown = [];
  for (let run = 0; run < RUNS; run++) {
    await page.getByRole("link", { name: "Files" }).click();
    await page
      .locator('[data-page="Puzzle Activity"]')
      .waitFor({ state: "detached" });
    t0 = performance.now();
    await page.getByRole("link", { name: "Activity" }).click();
    await page.locator('[data-testid="activity-summary"]').waitFor();
    await page
      .locator('[data-testid="activity-calendar"] [data-date]')
      .last()
      .waitFor();
    await page.evaluate(
      () =>
        new Promise((resolve) =>
          requestAnimationFrame(() => setTimeout(resolve, 0)),
        ),
    );
    shown.push(performance.now() - t0);
  }
  console.log(
    `page, from the side bar until painted: median ${ms(median(shown))} of ${shown.map(ms).join(", ")}`,
  );
  if (process.env.BENCH_SCREENSHOT)
    await page.screenshot({ path: process.env.BENCH_SCREENSHOT });
} finally {
  await browser.close();
  await bridge.stop();
}
