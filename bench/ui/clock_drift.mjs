// Clock drift of the play tab: a 3+0 game between two humans while the page is kept busy (a
// 60 ms block of script every 100 ms), until White's flag falls. By default White thinks
// from the start to its flag fall, and the drift is the time from the start to the end of
// the game less the 3 minutes: exact, both instants are taken in the page. With "moves" the
// two sides play on the board (White about 3 s a move, Black about 0.5 s), and White's time
// is summed from the instants its clock is shown starting and stopping: that figure also
// holds how late the page draws each move, some tens of milliseconds either way.
// Release core and the built interface, Debian's Chromium:
//   TARVENEL_BRIDGE=.../tarvenel-bridge TARVENEL_UI_DIST=ui/dist \
//     node bench/ui/clock_drift.mjs [base seconds] [moves]
import { Chess } from "../../ui/node_modules/chessops/dist/esm/chess.js";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { startBridge } from "../../ui/tests/support/bridge.mjs";

const BASE_SECONDS = Number(process.argv[2] ?? 180);
const PLAY_MOVES = process.argv[3] === "moves";
const TAB = "c10c4d21";
const BUSY_MS = Number(process.env.BUSY_MS ?? 60);
const BUSY_EVERY_MS = 100;

// A fixed pseudo-random sequence, so every run plays the same game.
let seed = 20261216;
const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;

/** A quiet legal move (no castling, no promotion) that does not end the game. */
function pick(pos) {
  const moves = [];
  for (const [from, squares] of pos.allDests())
    for (const to of squares) {
      const role = pos.board.get(from)?.role;
      if (role === "king" && Math.abs((from & 7) - (to & 7)) > 1) continue;
      if (role === "pawn" && (to >> 3 === 7 || to >> 3 === 0)) continue;
      if (role === "king" && pos.board.get(to)?.role === "rook") continue;
      const after = pos.clone();
      after.play({ from, to });
      if (!after.isEnd() && after.halfmoves < 90) moves.push({ from, to });
    }
  return moves.length ? moves[Math.floor(random() * moves.length)] : null;
}

const name = (sq) => String.fromCharCode(97 + (sq & 7)) + ((sq >> 3) + 1);

async function center(page, square) {
  const box = await page.locator("cg-board").boundingBox();
  const file = square.charCodeAt(0) - 97;
  const rank = Number(square[1]) - 1;
  return {
    x: box.x + ((file + 0.5) * box.width) / 8,
    y: box.y + ((7 - rank + 0.5) * box.height) / 8,
  };
}

const bridge = await startBridge();
const browser = await openBrowser();
const { page } = browser;
try {
  await page.goto(bridge.url);
  await page.evaluate((tab) => {
    sessionStorage.clear();
    localStorage.clear();
    sessionStorage.setItem(
      "tabs",
      JSON.stringify([{ name: "New Game", value: tab, type: "play" }]),
    );
    sessionStorage.setItem("activeTab", JSON.stringify(tab));
  }, TAB);
  await page.reload();
  await page.getByTestId("play-setup").waitFor();
  const left = page.getByTestId("player-left");
  await left
    .getByRole("textbox", { name: "Time", exact: true })
    .fill(String(BASE_SECONDS / 60));
  await left.getByRole("textbox", { name: "Increment", exact: true }).fill("0");

  // In the page: White's clock start and stop instants, the end of the game, and the load.
  await page.evaluate(
    ({ busy, every }) => {
      const marks = (window.__clock = { white: [], end: null, start: null });
      const watch = () => {
        const clock = document.querySelector('[data-testid="clock-white"]');
        if (!clock) return requestAnimationFrame(watch);
        new MutationObserver(() =>
          marks.white.push([
            performance.now(),
            clock.dataset.waiting === "false",
          ]),
        ).observe(clock, {
          attributes: true,
          attributeFilter: ["data-waiting"],
        });
      };
      new MutationObserver(() => {
        if (marks.end === null && document.querySelector("[data-result]"))
          marks.end = performance.now();
      }).observe(document.body, { childList: true, subtree: true });
      window.__startGame = () => {
        const button = [...document.querySelectorAll("button")].find(
          (b) => b.textContent === "Start game",
        );
        marks.start = performance.now();
        button.click();
        watch();
      };
      setInterval(() => {
        const end = performance.now() + busy;
        while (performance.now() < end);
      }, every);
    },
    { busy: BUSY_MS, every: BUSY_EVERY_MS },
  );
  await page.evaluate(() => window.__startGame());
  await page.getByTestId("play-game").waitFor();

  // White thinks about 3 s a move, Black about 0.5 s, until White's flag falls.
  const pos = Chess.default();
  let moves = 0;
  const over = () => page.evaluate(() => window.__clock.end !== null);
  while (PLAY_MOVES && !(await over())) {
    const think =
      pos.turn === "white" ? 2500 + random() * 1000 : 300 + random() * 400;
    await page.waitForTimeout(think);
    if (await over()) break;
    const move = pick(pos);
    if (!move) break;
    const a = await center(page, name(move.from));
    const b = await center(page, name(move.to));
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 3 });
    await page.mouse.up();
    pos.play(move);
    moves++;
  }
  while (!(await over())) await page.waitForTimeout(100);

  const marks = await page.evaluate(() => window.__clock);
  // White runs from the start until its first stop, then between each start and stop.
  let spent = 0;
  let since = marks.start;
  for (const [at, running] of marks.white) {
    if (running && since === null) since = at;
    else if (!running && since !== null) {
      spent += at - since;
      since = null;
    }
  }
  if (since !== null) spent += marks.end - since;
  const base = BASE_SECONDS * 1000;
  console.log(
    `game of ${((marks.end - marks.start) / 1000).toFixed(1)} s, ${moves} half-moves played`,
  );
  console.log(`page busy ${BUSY_MS} ms of every ${BUSY_EVERY_MS} ms`);
  console.log(
    `White's thinking time at its flag fall: ${spent.toFixed(1)} ms (clock ${base} ms)`,
  );
  if (marks.white.length === 0)
    console.log(
      "White never moved: the time is from the start to the end of the game",
    );
  console.log(`clock drift: ${(spent - base).toFixed(1)} ms`);
  if (browser.errors.length) console.log("page errors:", browser.errors);
} finally {
  await browser.close();
  await bridge.stop();
}
