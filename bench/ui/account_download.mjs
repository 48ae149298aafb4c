// "Download games" on the accounts page, in Chromium against the test bridge and the loopback
// service server: from the click to the card's updated Downloaded figure (100.00 %), for a
// Lichess account of 20,000 games (the core downloads, then imports) and a Chess.com account
// of 24 monthly archives (the interface fetches and appends each, then the core imports).
// Each run uses a new account, so every run downloads and imports everything.
//
//   TARVENEL_BRIDGE=<build>/src/tarvenel-bridge TARVENEL_UI_DIST=ui/dist \
//     node bench/ui/account_download.mjs [lichess games] [archives] [games per archive] [runs]
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { eventually, startBridge } from "../../ui/tests/support/bridge.mjs";
import { startServiceServer } from "../../ui/tests/support/service-server.mjs";

const LICHESS_GAMES = Number(process.argv[2] ?? 20_000);
const ARCHIVES = Number(process.argv[3] ?? 24);
const PER_ARCHIVE = Number(process.argv[4] ?? 100);
const runs = Number(process.argv[5] ?? 3);

const OPENINGS = [
  "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6",
  "1. d4 d5 2. c4 e6 3. Nc3 Nf6",
  "1. e4 c5 2. Nf3 d6 3. d4 cxd4",
  "1. c4 e5 2. Nc3 Nf6 3. g3 d5",
];
const RESULTS = ["1-0", "0-1", "1/2-1/2"];
const pad = (n) => String(n).padStart(2, "0");

/** Game i of a user: one a minute back from May 2024, against one of 50 opponents. */
function game(user, i, site) {
  const at = new Date(Date.UTC(2024, 4, 1) - i * 60_000);
  const date = `${at.getUTCFullYear()}.${pad(at.getUTCMonth() + 1)}.${pad(at.getUTCDate())}`;
  const time = `${pad(at.getUTCHours())}:${pad(at.getUTCMinutes())}:00`;
  const white = i % 2 === 0 ? user : `rival${i % 50}`;
  const black = i % 2 === 0 ? `rival${i % 50}` : user;
  const result = RESULTS[i % 3];
  return {
    at,
    pgn:
      `[Event "Rated blitz game"]\n[Site "${site}${i}"]\n[Date "${date}"]\n[White "${white}"]\n[Black "${black}"]\n` +
      `[Result "${result}"]\n[UTCDate "${date}"]\n[UTCTime "${time}"]\n[WhiteElo "${1500 + (i % 300)}"]\n` +
      `[BlackElo "${1550 - (i % 200)}"]\n[TimeControl "180+2"]\n\n${OPENINGS[i % 4]} ${result}\n`,
  };
}

const services = await startServiceServer();
const bridge = await startBridge(
  ["lichess", "chesscom"].flatMap((name) => [
    "--service",
    `${name}=${services.url}/${name}`,
  ]),
);
const browser = await openBrowser();
const { page } = browser;

function serveLichess(user) {
  const text = Array.from(
    { length: LICHESS_GAMES },
    (_, i) => game(user, i, "https://lichess.org/g").pgn,
  ).join("\n");
  services.answer(`/lichess/api/user/${user}`, {
    body: {
      id: user,
      username: user,
      perfs: { blitz: { games: LICHESS_GAMES, rating: 1600, prog: 0 } },
    },
  });
  services.answer(`/lichess/api/games/user/${user}`, {
    body: text,
    type: "application/x-chess-pgn",
  });
}

function serveChessCom(user) {
  const base = `${services.url}/chesscom/pub/player/${user}/games`;
  const months = Array.from({ length: ARCHIVES }, (_, k) => {
    const at = new Date(Date.UTC(2024, 4 - k, 1));
    return `${at.getUTCFullYear()}/${pad(at.getUTCMonth() + 1)}`;
  });
  services.answer(`/chesscom/pub/player/${user}/games/archives`, {
    body: { archives: months.map((m) => `${base}/${m}`) },
  });
  months.forEach((month, k) => {
    const games = Array.from({ length: PER_ARCHIVE }, (_, j) => {
      const { pgn } = game(user, k * PER_ARCHIVE + j, "");
      const [y, m] = month.split("/").map(Number);
      const end = Date.UTC(y, m - 1, 2 + (j % 25), 12) / 1000;
      return {
        url: `https://www.chess.com/game/live/${k * PER_ARCHIVE + j}`,
        pgn,
        end_time: end,
        time_control: "180+2",
      };
    });
    services.answer(`/chesscom/pub/player/${user}/games/${month}`, {
      body: { games },
    });
  });
  const total = ARCHIVES * PER_ARCHIVE;
  services.answer(`/chesscom/pub/player/${user}/stats`, {
    body: {
      chess_blitz: {
        last: { rating: 1500, date: 1, rd: 50 },
        record: { win: total, loss: 0, draw: 0 },
      },
    },
  });
}

async function add(website, username) {
  await page.getByRole("button", { name: "Add Account" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Account" });
  await dialog.getByRole("radio", { name: website }).click();
  await dialog.getByRole("textbox", { name: "Username" }).fill(username);
  await dialog.getByRole("button", { name: "Add" }).click();
}

async function timeDownload(id) {
  const card = page.locator(`[data-account="${id}"]`);
  await card.waitFor();
  const button = card.getByRole("button", { name: "Download games" });
  const start = performance.now();
  await button.click();
  await eventually(
    async () =>
      (await card.locator('[data-figure="Downloaded"]').innerText()) ===
      "100.00%",
  );
  return performance.now() - start;
}

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  await page.goto(bridge.address("/accounts"));
  const lichess = [];
  const chesscom = [];
  for (let run = 0; run < runs; run++) {
    serveLichess(`bench_l${run}`);
    serveChessCom(`bench_c${run}`);
    await add("Lichess", `bench_l${run}`);
    await add("Chess.com", `bench_c${run}`);
    lichess.push(await timeDownload(`lichess_bench_l${run}`));
    chesscom.push(await timeDownload(`chesscom_bench_c${run}`));
  }
  const show = (values) => values.map((v) => (v / 1000).toFixed(2)).join(", ");
  console.log(
    `Lichess, ${LICHESS_GAMES} games: ${show(lichess)} s (median ${(median(lichess) / 1000).toFixed(2)} s)`,
  );
  console.log(
    `Chess.com, ${ARCHIVES} archives of ${PER_ARCHIVE} games: ${show(chesscom)} s (median ${(median(chesscom) / 1000).toFixed(2)} s)`,
  );
} finally {
  await browser.close();
  await bridge.stop();
  await services.close();
}
