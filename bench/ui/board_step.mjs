// One navigation step on the board of an analysis tab holding a 500-move game with
// variations (about 2,000 nodes) and comments: the main thread's work per step (scripts,
// style, layout, paint: Chromium's TaskDuration) and the wall time until the next frame.
// Release core and the built interface, Debian's Chromium:
//   TARVENEL_BRIDGE=.../tarvenel-bridge TARVENEL_UI_DIST=ui/dist node bench/ui/board_step.mjs [steps]
import { Chess } from "../../ui/node_modules/chessops/dist/esm/chess.js";
import { makeFen } from "../../ui/node_modules/chessops/dist/esm/fen.js";
import { makeSan } from "../../ui/node_modules/chessops/dist/esm/san.js";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { startBridge } from "../../ui/tests/support/bridge.mjs";

const STEPS = Number(process.argv[2] ?? 300);
const TAB = "be0c4a11";

// A fixed pseudo-random sequence, so every run measures the same game.
let seed = 20261216;
const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;

function legalMoves(pos) {
  const moves = [];
  for (const [from, squares] of pos.allDests())
    for (const to of squares) {
      const promotion =
        pos.board.get(from)?.role === "pawn" && (to >> 3 === 7 || to >> 3 === 0)
          ? "queen"
          : undefined;
      moves.push(promotion ? { from, to, promotion } : { from, to });
    }
  return moves;
}

function node(pos, move, halfMoves) {
  const san = move ? makeSan(pos, move) : null;
  const after = pos.clone();
  if (move) after.play(move);
  const made = {
    fen: makeFen(after.toSetup()),
    move,
    san,
    children: [],
    score: null,
    halfMoves,
    shapes: [],
    annotations: [],
    comment: "",
  };
  return { made, after };
}

/** A move that does not end the game, or null. */
function pick(pos) {
  const moves = legalMoves(pos).sort(() => random() - 0.5);
  return (
    moves.find((m) => {
      const after = pos.clone();
      after.play(m);
      return !after.isEnd();
    }) ?? null
  );
}

/** 500 main-line moves, a three-move variation at each, a comment on every tenth move. */
function bigGame() {
  let pos = Chess.default();
  const root = node(pos, null, 0).made;
  let parent = root;
  let count = 1;
  for (let ply = 1; ply <= 500; ply++) {
    const main = pick(pos);
    if (!main) break;
    const alternative = legalMoves(pos).find(
      (m) => m.from !== main.from || m.to !== main.to,
    );
    if (alternative) {
      let vpos = pos;
      let vparent = parent;
      let move = alternative;
      for (let k = 0; k < 3 && move; k++) {
        const { made, after } = node(vpos, move, ply + k);
        vparent.children.push(made);
        count++;
        vparent = made;
        vpos = after;
        move = after.isEnd() ? null : pick(after);
      }
    }
    const { made, after } = node(pos, main, ply);
    if (ply % 10 === 0)
      made.comment = `Move ${ply}: a comment of some length, as an annotator writes it.`;
    parent.children.unshift(made);
    count++;
    parent = made;
    pos = after;
  }
  return { root, count };
}

const { root, count } = bigGame();
const headers = {
  id: 0,
  fen: root.fen,
  white: "White",
  black: "Black",
  event: "Bench",
  site: "",
  result: "*",
};
const stored = {
  state: {
    dirty: false,
    position: [],
    root,
    headers,
    report: { inProgress: false },
  },
  version: 0,
};

const bridge = await startBridge();
const browser = await openBrowser();
try {
  const { page } = browser;
  await page.goto(bridge.url);
  await page.evaluate(
    ({ tab, game }) => {
      sessionStorage.setItem(
        "tabs",
        JSON.stringify([{ name: "Bench", value: tab, type: "analysis" }]),
      );
      sessionStorage.setItem("activeTab", JSON.stringify(tab));
      sessionStorage.setItem(tab, game);
      localStorage.setItem("animation-speed", "0");
    },
    { tab: TAB, game: JSON.stringify(stored) },
  );
  await page.reload();
  await page.locator("cg-board piece").first().waitFor();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () =>
    Object.fromEntries(
      (await cdp.send("Performance.getMetrics")).metrics.map((m) => [
        m.name,
        m.value,
      ]),
    );

  // Each step: one wheel notch over the board (the board's own forward step), then two
  // frames, so the board has drawn the new position before the next step.
  const step = (forward) =>
    page.evaluate(async (forward) => {
      const board = document.querySelector("cg-board");
      const start = performance.now();
      board.dispatchEvent(
        new WheelEvent("wheel", {
          deltaY: forward ? 100 : -100,
          bubbles: true,
        }),
      );
      await new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(resolve)),
      );
      return performance.now() - start;
    }, forward);
  for (let i = 0; i < 20; i++) await step(i < 10);
  const measure = async (label) => {
    const before = await metrics();
    const walls = [];
    for (let i = 0; i < STEPS; i++) walls.push(await step(i < STEPS / 2));
    const after = await metrics();
    const per = (name) => ((after[name] - before[name]) * 1000) / STEPS;
    walls.sort((a, b) => a - b);
    console.log(
      `${label}: main-thread work per step ${per("TaskDuration").toFixed(2)} ms ` +
        `(script ${per("ScriptDuration").toFixed(2)}, style ${per("RecalcStyleDuration").toFixed(2)}, ` +
        `layout ${per("LayoutDuration").toFixed(2)}); wall time to the second frame: median ` +
        `${walls[walls.length >> 1].toFixed(1)} ms, p95 ${walls[Math.floor(walls.length * 0.95)].toFixed(1)} ms`,
    );
  };
  const size = await page.evaluate(
    (tab) => sessionStorage.getItem(tab).length,
    TAB,
  );
  console.log(
    `game: ${count} nodes, stored state ${(size / 1024).toFixed(0)} KiB; ${STEPS} steps each`,
  );
  await measure("with the stored write");
  // The board's own part: the same steps with the tab's session-storage write left out.
  await page.evaluate((tab) => {
    const write = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key !== tab) write.call(this, key, value);
    };
  }, TAB);
  await measure("without the stored write");
  if (process.env.BENCH_PROFILE) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.start");
    for (let i = 0; i < 60; i++) await step(i < 30);
    const { profile } = await cdp.send("Profiler.stop");
    const self = new Map();
    const dt = profile.timeDeltas;
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((id, i) => {
      const n = byId.get(id);
      const key = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}`;
      self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
    });
    console.log(
      [...self]
        .sort((a, b) => b[1] - a[1])
        .slice(0, 25)
        .map(([k, v]) => `${v.toFixed(1)} ms ${k}`)
        .join("\n"),
    );
  }
} finally {
  await browser.close();
  await bridge.stop();
}
