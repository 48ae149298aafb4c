// The statistics of one player with 100,000 games (set another count as the first argument),
// in Debian's Chromium against the test bridge (use a release build of it and the built
// interface). The database is made by the core's own import of a generated PGN file: the
// player meets 500 opponents over ten years on two websites at four speeds, each game opening
// with one of a dozen named lines and going on with random legal moves.
//   - core: `get_players_game_info` for the player, called from the page (the command and the
//     answer's way to the page);
//   - view: from choosing the player in the database view's players tab until the statistics
//     are painted (the core's answer included), and each tab switched to until painted.
// BENCH_VIEW=0 measures the core only; BENCH_SCREENSHOT=file.png keeps a picture of the view.
//   TARVENEL_BRIDGE=.../tarvenel-bridge TARVENEL_UI_DIST=ui/dist node bench/ui/player_stats_bench.mjs [games] [runs]
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { Chess } from "../../ui/node_modules/chessops/dist/esm/chess.js";
import { makeSan } from "../../ui/node_modules/chessops/dist/esm/san.js";
import { parseSan } from "../../ui/node_modules/chessops/dist/esm/san.js";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { startBridge } from "../../ui/tests/support/bridge.mjs";

const GAMES = Number(process.argv[2] ?? 100_000);
const RUNS = Number(process.argv[3] ?? 5);
const PLAYER = "Bench Player";

let seed = 11;
const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
const pick = (list) => list[Math.floor(random() * list.length)];

const LINES = [
  "e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6",
  "e4 e6 d4 d5 Nc3 Bb4",
  "e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O Be7",
  "e4 e5 Nf3 Nc6 Bc4 Bc5 c3 Nf6",
  "e4 c6 d4 d5 Nc3 dxe4 Nxe4 Bf5",
  "d4 d5 c4 e6 Nc3 Nf6 Bg5 Be7",
  "d4 Nf6 c4 g6 Nc3 Bg7 e4 d6 Nf3 O-O",
  "d4 Nf6 c4 e6 Nc3 Bb4",
  "c4 e5 Nc3 Nf6 Nf3 Nc6",
  "Nf3 d5 g3 Nf6 Bg2 e6",
  "e4 d5 exd5 Qxd5 Nc3 Qa5",
  "d4 d5 Bf4 Nf6 e3 c5",
];

/** A game's moves: a named line, then random legal moves while the game goes on. */
function moveText() {
  const pos = Chess.default();
  const sans = [];
  for (const san of pick(LINES).split(" ")) {
    sans.push(san);
    pos.play(parseSan(pos, san));
  }
  const plies = 30 + Math.floor(random() * 60);
  while (sans.length < plies && !pos.isEnd()) {
    const moves = [];
    for (const [from, squares] of pos.allDests())
      for (const to of squares) moves.push({ from, to });
    const move = pick(moves);
    if (
      pos.board.get(move.from)?.role === "pawn" &&
      (move.to >> 3 === 7 || move.to >> 3 === 0)
    )
      move.promotion = "queen";
    sans.push(makeSan(pos, move));
    pos.play(move);
  }
  return sans
    .map((san, i) => (i % 2 === 0 ? `${i / 2 + 1}. ${san}` : san))
    .join(" ");
}

function writePgn(path) {
  const texts = Array.from({ length: 400 }, moveText);
  const speeds = ["60+0", "180+2", "600+5", "1800+20"];
  const chunks = [];
  for (let i = 0; i < GAMES; i++) {
    const white = random() < 0.5;
    const opponent = `Opponent ${Math.floor(random() * 500)}`;
    const day = Math.floor(random() * 3650);
    const date = new Date(Date.UTC(2015, 0, 1) + day * 86_400_000)
      .toISOString()
      .slice(0, 10)
      .replaceAll("-", ".");
    const lichess = random() < 0.5;
    const site = lichess
      ? `https://lichess.org/${String(i).padStart(8, "0")}`
      : "Chess.com";
    const result = pick(["1-0", "0-1", "1/2-1/2"]);
    const elo = 1500 + Math.floor(day / 10) + Math.floor(random() * 100);
    chunks.push(
      `[Event "Rated game"]\n[Site "${site}"]\n[Date "${date}"]\n[UTCTime "12:00:00"]\n` +
        `[White "${white ? PLAYER : opponent}"]\n[Black "${white ? opponent : PLAYER}"]\n[Result "${result}"]\n` +
        `[WhiteElo "${white ? elo : 1600}"]\n[BlackElo "${white ? 1600 : elo}"]\n[TimeControl "${pick(speeds)}"]\n\n` +
        `${pick(texts)} ${result}\n\n`,
    );
  }
  writeFileSync(path, chunks.join(""));
}

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (v) => `${v.toFixed(0)} ms`;

const bridge = await startBridge();
const browser = await openBrowser();
const { page } = browser;
try {
  await page.goto(bridge.url);
  const call = (command, args) =>
    page.evaluate(
      ([c, a]) => window.tarvenelBridge.invoke(c, a),
      [command, args],
    );
  const pgn = join(bridge.home, "bench-player.pgn");
  const db = join(bridge.dataFolder, "db", "Bench player.db3");
  writePgn(pgn);
  let t0 = performance.now();
  await call("convert_pgn", {
    file: pgn,
    dbPath: db,
    timestamp: null,
    title: "Bench player",
    description: null,
  });
  console.log(
    `import of ${GAMES.toLocaleString("en-US")} games: ${ms(performance.now() - t0)}`,
  );
  const players = await call("get_players", {
    file: db,
    query: {
      options: {
        skipCount: true,
        page: 1,
        pageSize: 1,
        sort: "id",
        direction: "asc",
      },
      name: PLAYER,
      range: null,
    },
  });
  const id = players.data[0].id;

  // The page's round trip, and the command's own time as the bridge logs it.
  const roundTrip = [];
  const command = [];
  let games = 0;
  for (let run = 0; run < RUNS; run++) {
    await bridge.clearCalls();
    const measured = await page.evaluate(
      async ([file, player]) => {
        const start = performance.now();
        const answer = await window.tarvenelBridge.invoke(
          "get_players_game_info",
          { file, id: player },
        );
        const elapsed = performance.now() - start;
        return {
          elapsed,
          games: answer.site_stats_data.reduce((n, s) => n + s.data.length, 0),
        };
      },
      [db, id],
    );
    games = measured.games;
    roundTrip.push(measured.elapsed);
    const logged = (await bridge.calls()).find(
      (c) => c.command === "get_players_game_info",
    );
    command.push(logged.end - logged.start);
  }
  const count = games.toLocaleString("en-US");
  console.log(
    `core, get_players_game_info over ${count} games: median ${ms(median(command))} of ${command.map(ms).join(", ")}`,
  );
  console.log(
    `page, the same call with its answer in the page: median ${ms(median(roundTrip))} of ${roundTrip.map(ms).join(", ")}`,
  );

  if (process.env.BENCH_VIEW !== "0") await measureView(db);
} finally {
  await browser.close();
  await bridge.stop();
}

/** The database view: choosing the player until painted, then each tab until painted. */
async function measureView(db) {
  // The view's cache keeps an answer for the run: every run starts from a fresh page.
  const choose = [];
  const tabs = { Ratings: [], Openings: [], Overview: [] };
  for (let run = 0; run < RUNS; run++) {
    // A fresh page: the view's cache and its stored state (which would open the view at once).
    await page.evaluate(() => sessionStorage.clear());
    await page.goto(bridge.address("/databases/"));
    await page.locator(`[data-database="${db}"]`).click();
    await page.getByRole("button", { name: "Explore" }).click();
    await page.getByRole("tab", { name: "Players" }).click();
    await page.getByRole("textbox", { name: "Search player" }).fill(PLAYER);
    const row = page.getByRole("row").filter({ hasText: PLAYER });
    await row.waitFor();
    // Clicked and watched inside the page: the time is the page's own, from the click to the
    // frame after the wanted element is there.
    const clickUntilPainted = (target, text, selector) =>
      page.evaluate(
        ([target, text, selector]) =>
          new Promise((resolve) => {
            const element = [...document.querySelectorAll(target)].find((e) =>
              e.textContent.includes(text),
            );
            const t = performance.now();
            element.click();
            const check = () =>
              document.querySelector(selector)
                ? requestAnimationFrame(() => resolve(performance.now() - t))
                : requestAnimationFrame(check);
            check();
          }),
        [target, text, selector],
      );
    choose.push(
      await clickUntilPainted(
        '[role="row"]',
        PLAYER,
        "[data-player-stats] [data-monthly-chart] .recharts-bar-rectangle",
      ),
    );
    if (process.env.BENCH_DEBUG)
      console.log(`player chosen: ${ms(choose.at(-1))}`);
    for (const [tab, selector] of [
      ["Ratings", "[data-rating-chart] .recharts-area-area"],
      ["Openings", "[data-openings-list] [data-opening]"],
      ["Overview", "[data-monthly-chart] .recharts-bar-rectangle"],
    ]) {
      tabs[tab].push(
        await clickUntilPainted(
          '[data-player-stats] [role="tab"]',
          tab,
          selector,
        ),
      );
      if (process.env.BENCH_DEBUG)
        console.log(`tab ${tab}: ${ms(tabs[tab].at(-1))}`);
    }
  }
  if (process.env.BENCH_SCREENSHOT) {
    await page.getByRole("tab", { name: "Overview" }).click();
    await page
      .locator("[data-monthly-chart] .recharts-bar-rectangle")
      .first()
      .waitFor();
    await page.waitForTimeout(500);
    await page.screenshot({ path: process.env.BENCH_SCREENSHOT });
  }
  console.log(
    `view, player chosen until painted (core included): median ${ms(median(choose))} of ${choose.map(ms).join(", ")}`,
  );
  for (const [tab, times] of Object.entries(tabs))
    console.log(
      `view, ${tab} tab until painted: median ${ms(median(times))} of ${times.map(ms).join(", ")}`,
    );
}
