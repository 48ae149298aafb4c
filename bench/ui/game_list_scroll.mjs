// Scrolling the game list of a 100,000-game PGN file on the files page, in Chromium against
// the test bridge (use a release build of it): the frames of a Chromium trace taken while
// the list scrolls by wheel and by jumps (their lengths, those over 16.7 ms and over 50 ms),
// the longest main-thread task, and the `read_games` calls per second with their core time,
// as the bridge's call log times them. The file is made here from a few games repeated, each
// with its own White player so that every row has its own title.
//
//   TARVENEL_BRIDGE=<release build>/src/tarvenel-bridge TARVENEL_UI_DIST=ui/dist \
//     node bench/ui/game_list_scroll.mjs [games] [wheel steps]
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { startBridge } from "../../ui/tests/support/bridge.mjs";

const GAMES = Number(process.argv[2] ?? 100_000);
const STEPS = Number(process.argv[3] ?? 400);

const MOVES = [
  "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O 1/2-1/2",
  "1. d4 Nf6 2. c4 e6 3. Nc3 Bb4 4. e3 O-O 5. Bd3 d5 6. Nf3 c5 7. O-O Nc6 8. a3 Bxc3 1-0",
  "1. c4 e5 2. Nc3 Nf6 3. Nf3 Nc6 4. g3 d5 5. cxd5 Nxd5 6. Bg2 Nb6 7. O-O Be7 0-1",
];
const game = (i) =>
  `[Event "Bench ${i % 97}"]\n[Site "?"]\n[Date "2024.01.01"]\n[Round "${i + 1}"]\n` +
  `[White "Player ${i}"]\n[Black "Opponent ${i % 1000}"]\n[Result "*"]\n\n${MOVES[i % MOVES.length]}\n\n`;

const bridge = await startBridge();
const root = join(bridge.home, "documents", "Velmora");
mkdirSync(root, { recursive: true });
const path = join(root, "Big.pgn");
const text = Array.from({ length: GAMES }, (_, i) => game(i)).join("");
writeFileSync(path, text);
console.log(
  `${GAMES.toLocaleString("en-US")} games, ${(text.length / 1e6).toFixed(1)} MB`,
);

const browser = await openBrowser();
const { page } = browser;

/** The trace's events between start and end, read from Chromium's stream. */
async function traced(cdp, run) {
  await cdp.send("Tracing.start", {
    transferMode: "ReturnAsStream",
    traceConfig: {
      includedCategories: [
        "devtools.timeline",
        "disabled-by-default-devtools.timeline.frame",
        "toplevel",
        "benchmark",
      ],
    },
  });
  await run();
  const done = new Promise((resolve) =>
    cdp.once("Tracing.tracingComplete", resolve),
  );
  await cdp.send("Tracing.end");
  const { stream } = await done;
  let json = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream, size: 1 << 20 });
    json += chunk.base64Encoded
      ? Buffer.from(chunk.data, "base64").toString("utf8")
      : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  const parsed = JSON.parse(json);
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) =>
    sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return {
    count: sorted.length,
    median: at(0.5),
    p95: at(0.95),
    max: sorted[sorted.length - 1] ?? 0,
  };
};
const ms = (v) => `${v.toFixed(1)} ms`;

try {
  await page.goto(bridge.address("/files"));
  await page.locator(`[data-entry="${path}"]`).click();
  const list = page.locator(`[data-game-list="${path}"]`);
  await list
    .locator("[data-game-row]")
    .filter({ hasText: "Player 0 - Opponent 0" })
    .waitFor();
  const box = await list.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);

  const cdp = await page.context().newCDPSession(page);
  await bridge.clearCalls();
  const started = Date.now();
  const events = await traced(cdp, async () => {
    // Wheel scrolling at about a frame a step, as a hand on a wheel or a touchpad would.
    for (let i = 0; i < STEPS; i++) {
      await page.mouse.wheel(0, 240);
      await page.waitForTimeout(16);
    }
    // Jumps, as by dragging the scroll bar: to a tenth, the middle, the end and back.
    for (const share of [0.1, 0.5, 0.9, 1, 0.3]) {
      await list.evaluate(
        (el, s) => (el.scrollTop = s * (el.scrollHeight - el.clientHeight)),
        share,
      );
      await page.waitForTimeout(250);
    }
  });
  const seconds = (Date.now() - started) / 1000;
  if (process.env.TRACE_OUT)
    writeFileSync(process.env.TRACE_OUT, JSON.stringify(events));
  // Every row on show has its title once the reads settle.
  await list.evaluate(async (el) => {
    while (
      [...el.querySelectorAll("[data-game-row]")].some((r) =>
        /^\S+\.\s*$/.test(r.textContent.trim()),
      )
    )
      await new Promise((r) => setTimeout(r, 20));
  });

  // Frames: the compositor's frame reports (PipelineReporter), from the frame's begin to its
  // presentation; a dropped frame is one the page did not make in time.
  const begun = new Map();
  const reported = [];
  for (const e of events
    .filter((e) => e.name === "PipelineReporter")
    .sort((a, b) => a.ts - b.ts)) {
    const id = e.id2?.local ?? e.id;
    if (e.ph === "b") begun.set(id, e);
    else if (e.ph === "e" && begun.has(id)) {
      const start = begun.get(id);
      reported.push({
        state: start.args.frame_reporter?.state,
        ms: (e.ts - start.ts) / 1000,
      });
    }
  }
  const presented = reported
    .filter((f) => f.state?.startsWith("STATE_PRESENTED"))
    .map((f) => f.ms);
  const dropped = reported.filter((f) => f.state === "STATE_DROPPED").length;
  const frames = stats(presented);
  // Main-thread tasks of the page's renderer: what keeps a frame from being made.
  const threads = new Map(
    events
      .filter((e) => e.ph === "M" && e.name === "thread_name")
      .map((e) => [`${e.pid}/${e.tid}`, e.args.name]),
  );
  const mainTasks = events.filter(
    (e) =>
      e.name === "ThreadControllerImpl::RunTask" &&
      threads.get(`${e.pid}/${e.tid}`) === "CrRendererMain",
  );
  const tasks = mainTasks.map((e) => e.dur / 1000);
  // Their thread time, without the time the thread waited for a processor on a busy machine.
  const cpu = mainTasks.map((e) => (e.tdur ?? e.dur) / 1000).filter(Number.isFinite);
  const longTasks = stats(tasks);
  const cpuTasks = stats(cpu);
  const calls = (await bridge.calls()).filter(
    (c) => c.command === "read_games" && c.args.file === path,
  );
  const core = stats(
    calls.filter((c) => c.end !== null).map((c) => c.end - c.start),
  );
  const rows = calls.map((c) => c.args.end - c.args.start + 1);

  console.log(
    `scrolled ${STEPS} wheel steps and 5 jumps in ${seconds.toFixed(1)} s`,
  );
  console.log(
    `frames presented: ${frames.count} (${dropped} dropped), begin to presentation median ${ms(frames.median)}, ` +
      `p95 ${ms(frames.p95)}, longest ${ms(frames.max)}; over 16.7 ms: ${presented.filter((f) => f > 16.7).length}, ` +
      `over 50 ms: ${presented.filter((f) => f > 50).length}`,
  );
  console.log(
    `main-thread tasks: ${longTasks.count}, p95 ${ms(longTasks.p95)}, longest ${ms(longTasks.max)}; ` +
      `over 16.7 ms: ${tasks.filter((t) => t > 16.7).length}, over 50 ms: ${tasks.filter((t) => t > 50).length}`,
  );
  console.log(
    `their thread time: ${ms(cpu.reduce((a, b) => a + b, 0) / STEPS)} a wheel step, p95 ${ms(cpuTasks.p95)}, ` +
      `longest ${ms(cpuTasks.max)}; over 16.7 ms: ${cpu.filter((t) => t > 16.7).length}, ` +
      `over 50 ms: ${cpu.filter((t) => t > 50).length}`,
  );
  const [load] = readFileSync("/proc/loadavg", "utf8").split(" ");
  console.log(
    `machine load (1 min): ${load} on ${availableParallelism()} processors`,
  );
  console.log(
    `read_games: ${calls.length} calls, ${(calls.length / seconds).toFixed(1)} per second, ` +
      `${rows.length ? Math.round(rows.reduce((a, b) => a + b, 0) / rows.length) : 0} games a call; ` +
      `core time median ${ms(core.median)}, p95 ${ms(core.p95)}, longest ${ms(core.max)}`,
  );
} finally {
  await browser.close();
  await bridge.stop();
}
