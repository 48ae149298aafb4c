// The analysis tab on a 500-move game with a three-move variation at every move (about 2,000
// nodes) and a comment on every tenth move, in Debian's Chromium against the test bridge (use
// a release build of it and the built interface):
//   - import: from the import dialog's button until the notation is drawn (the rows that fill its
//     view: the notation draws only those);
//   - one arrow-key step: the key's handler, the wall time until the next frame, and the main
//     thread's work per step (Chromium's TaskDuration), the stored write of the step included
//     (it waits for an idle moment);
//   - Ctrl+Tab among eight such analysis tabs, until the next frame after the shown tab's
//     notation is drawn.
// Beside the wall times, the thread (processor) time of the page's main thread, from
// Chromium's trace: on a loaded machine the wall time also holds the waits for a processor.
// BENCH_TRACE=1 lists an import's long tasks, BENCH_PROFILE=1 its costliest functions.
//   TARVENEL_BRIDGE=.../tarvenel-bridge TARVENEL_UI_DIST=ui/dist node bench/ui/notation_bench.mjs [runs]
import { Chess } from "../../ui/node_modules/chessops/dist/esm/chess.js";
import { makeSan } from "../../ui/node_modules/chessops/dist/esm/san.js";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { startBridge } from "../../ui/tests/support/bridge.mjs";

const RUNS = Number(process.argv[2] ?? 5);

// A fixed pseudo-random sequence, so every run reads the same game.
let seed = 7;
const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;

/** A legal move that does not end the game, its SAN, and the position after it. */
function step(pos, avoid) {
  const moves = [];
  for (const [from, squares] of pos.allDests())
    for (const to of squares)
      if (!avoid || avoid.from !== from || avoid.to !== to)
        moves.push({ from, to });
  while (moves.length > 0) {
    const move = moves.splice(Math.floor(random() * moves.length), 1)[0];
    if (
      pos.board.get(move.from)?.role === "pawn" &&
      (move.to >> 3 === 7 || move.to >> 3 === 0)
    )
      move.promotion = "queen";
    const after = pos.clone();
    const san = makeSan(pos, move);
    after.play(move);
    if (!after.isEnd()) return { move, san, after };
  }
  return null;
}

function gamePgn() {
  let pos = Chess.default();
  let text = '[Event "Bench"]\n[White "Lime"]\n[Black "Oak"]\n[Result "*"]\n\n';
  let plies = 0;
  let moves = 0;
  for (let ply = 1; ply <= 500; ply++) {
    const main = step(pos);
    if (!main) break;
    const number = ply % 2 === 1 ? `${(ply + 1) / 2}. ` : `${ply / 2}... `;
    let variation = "";
    let vpos = pos;
    for (let k = 0; k < 3; k++) {
      const v = step(vpos, k === 0 ? main.move : null);
      if (!v) break;
      variation += `${v.san} `;
      moves++;
      vpos = v.after;
    }
    text += `${number}${main.san} `;
    if (ply % 10 === 0)
      text += `{Move ${ply}: **plans** for both sides, see https://example.org/${ply}} `;
    if (variation) text += `(${number}${variation.trim()}) `;
    pos = main.after;
    plies = ply;
    moves++;
  }
  return { text: text + "*\n", plies, moves };
}

const median = (list) =>
  [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

/** The functions that took the most time, their own and with what they called (with
 * BENCH_PROFILE set; a build without minifying names them). */
function printProfile(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes)
    for (const child of n.children ?? []) parent.set(child, n.id);
  const name = (n) => {
    const f = n.callFrame;
    return `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
  };
  const self = new Map();
  const total = new Map();
  profile.samples.forEach((id, i) => {
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const key = name(byId.get(id));
    self.set(key, (self.get(key) ?? 0) + ms);
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const k = name(byId.get(at));
      if (!seen.has(k)) total.set(k, (total.get(k) ?? 0) + ms);
      seen.add(k);
    }
  });
  const top = (map) =>
    [...map]
      .sort((a, b) => b[1] - a[1])
      .filter(([k]) => !/^\S{1,3} /.test(k))
      .slice(0, 45)
      .map(([k, v]) => `  ${v.toFixed(0)} ms ${k}`)
      .join("\n");
  console.log(`own time:\n${top(self)}\nwith callees:\n${top(total)}`);
}

/** Chromium's timeline events of the page while the import runs (with BENCH_TRACE set). */
async function startTrace(session) {
  const events = [];
  session.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await session.send("Tracing.start", {
    categories:
      "devtools.timeline,disabled-by-default-devtools.timeline,v8.execute",
    transferMode: "ReportEvents",
  });
  return {
    stop: async () => {
      const done = new Promise((resolve) =>
        session.once("Tracing.tracingComplete", resolve),
      );
      await session.send("Tracing.end");
      await done;
      return events;
    },
  };
}

/** The renderer main thread's time in its tasks, in milliseconds of thread (processor) time. */
function mainThreadTime(events) {
  const main = events.find(
    (e) => e.name === "thread_name" && e.args?.name === "CrRendererMain",
  );
  const tasks = events
    .filter(
      (e) =>
        e.ph === "X" &&
        e.name === "RunTask" &&
        e.pid === main.pid &&
        e.tid === main.tid,
    )
    .sort((a, b) => a.ts - b.ts);
  let end = -Infinity;
  let total = 0;
  for (const task of tasks) {
    if (task.ts < end) continue; // nested in the one before
    end = task.ts + task.dur;
    total += task.tdur ?? 0;
  }
  return total / 1000;
}

/** The renderer's main thread: its tasks over 5 ms in order, with what took their time. */
function printTrace(events) {
  const main = events.find(
    (e) => e.name === "thread_name" && e.args?.name === "CrRendererMain",
  );
  const own = events
    .filter((e) => e.ph === "X" && e.pid === main.pid && e.tid === main.tid)
    .sort((a, b) => a.ts - b.ts);
  const tasks = own.filter((e) => e.name === "RunTask" && e.dur > 5000);
  if (tasks.length === 0) return;
  const origin = tasks[0].ts;
  const inner = [
    "FunctionCall",
    "TimerFire",
    "EventDispatch",
    "Layout",
    "UpdateLayoutTree",
    "Paint",
    "PrePaint",
    "Layerize",
    "ParseHTML",
    "RunMicrotasks",
    "MajorGC",
    "MinorGC",
    "V8.GC_SCAVENGER",
    "HitTest",
    "IntersectionObserverController::computeIntersections",
    "ResizeObserverController::DeliverObservations",
  ];
  let total = 0;
  let thread = 0;
  for (const task of tasks) {
    total += task.dur;
    thread += task.tdur;
    const parts = new Map();
    for (const e of own)
      if (
        e.ts >= task.ts &&
        e.ts + e.dur <= task.ts + task.dur &&
        inner.includes(e.name)
      )
        parts.set(e.name, (parts.get(e.name) ?? 0) + e.dur);
    console.log(
      `  +${((task.ts - origin) / 1000).toFixed(0)} ms task ${(task.dur / 1000).toFixed(1)} ms (thread ${(task.tdur / 1000).toFixed(1)}): ` +
        [...parts].map(([n, d]) => `${n} ${(d / 1000).toFixed(1)}`).join(", "),
    );
  }
  console.log(
    `  tasks over 5 ms: ${(total / 1000).toFixed(0)} ms (thread ${(thread / 1000).toFixed(0)} ms)`,
  );
}

const { text, plies, moves } = gamePgn();
const bridge = await startBridge();
const browser = await openBrowser();
const { page } = browser;
page.on("crash", () => console.log("page crashed"));
page.on("pageerror", (e) => console.log("page error", e.message));
const moveCount = () => page.locator("[data-notation] [data-move]").count();

// In the page: whether the shown notation's drawn rows fill its view, or are all there is.
const notationDrawn = () => {
  const shown = [...document.querySelectorAll("[data-tab-page]")].find(
    (e) => !e.hasAttribute("data-hidden"),
  );
  const view = shown?.querySelector(
    "[data-notation] .mantine-ScrollArea-viewport",
  );
  const rows = view ? [...view.querySelectorAll("[data-row]")] : [];
  if (!view || rows.length === 0 || !view.querySelector("[data-move]"))
    return false;
  const bottom = Math.max(...rows.map((r) => r.getBoundingClientRect().bottom));
  return (
    bottom >= view.getBoundingClientRect().bottom - 1 ||
    view.scrollHeight <= view.clientHeight
  );
};
await page.addInitScript(`window.notationDrawn = ${notationDrawn.toString()}`);

try {
  await page.goto(bridge.url);
  await page.locator('[data-page="Board"]').waitFor();

  const imports = [];
  const importThreadTimes = [];
  for (let run = 0; run < RUNS; run++) {
    await page.evaluate(() => sessionStorage.clear());
    await page.reload();
    await page.locator('[data-card="import"]').getByRole("button").click();
    const dialog = page.getByRole("dialog", { name: "Import game" });
    await dialog.getByRole("textbox", { name: "PGN game" }).fill(text);
    // The clock starts on the button's press, in the page.
    await page.evaluate(() =>
      document.addEventListener(
        "click",
        () => (window.benchStart = performance.now()),
        { capture: true, once: true },
      ),
    );
    const cdp = process.env.BENCH_PROFILE
      ? await page.context().newCDPSession(page)
      : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
    }
    const tracing = await startTrace(await page.context().newCDPSession(page));
    await dialog.getByRole("button", { name: "Import" }).click();
    const drawn = await page.waitForFunction(
      () => window.notationDrawn() && performance.now() - window.benchStart,
      null,
      { polling: "raf" },
    );
    imports.push(await drawn.jsonValue());
    const events = await tracing.stop();
    importThreadTimes.push(mainThreadTime(events));
    if (process.env.BENCH_TRACE) printTrace(events);
    if (cdp) {
      const { profile } = await cdp.send("Profiler.stop");
      printProfile(profile);
    }
  }
  const drawnMoves = await moveCount();
  console.log(
    `game: ${plies} main-line moves, ${moves} moves in all, ${drawnMoves} drawn, PGN ${(text.length / 1024).toFixed(0)} KiB`,
  );
  console.log(
    `import until the notation is drawn: median ${median(imports).toFixed(0)} ms (${imports.map((t) => t.toFixed(0)).join(", ")}); ` +
      `the page's main thread busy for median ${median(importThreadTimes).toFixed(0)} ms of thread time (${importThreadTimes.map((t) => t.toFixed(0)).join(", ")})`,
  );

  // Arrow-key steps through the main line. Per step: the key's handler; the work of the next
  // frame (from its animation callbacks until its drawing is done: style, layout, paint, the
  // rows the step draws); the session-storage writes the step causes (they wait for an idle
  // moment); their sum, the step's cost; and the wall time from the key to the end of that
  // frame, which also holds the wait for the display's next frame.
  await page.locator("[data-notation] [data-move]").first().click();
  const STEPS = 200;
  const steps = await page.evaluate(async (count) => {
    let writing = 0;
    const write = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      const t = performance.now();
      write.call(this, key, value);
      writing += performance.now() - t;
    };
    const press = (key) =>
      document.body.dispatchEvent(
        new KeyboardEvent("keydown", {
          key,
          code: key,
          bubbles: true,
          cancelable: true,
        }),
      );
    const afterFrame = () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(0);
      });
    const result = { handler: [], frame: [], write: [], cost: [], wall: [] };
    for (let i = 0; i < count; i++) {
      writing = 0;
      const t0 = performance.now();
      press(i < count / 2 ? "ArrowRight" : "ArrowLeft");
      const t1 = performance.now();
      const [t2, t3] = await new Promise((resolve) =>
        requestAnimationFrame((t) =>
          afterFrame().then((end) => resolve([t, end])),
        ),
      );
      // The stored write waits for an idle moment: let it run before the next step.
      await new Promise((resolve) => requestIdleCallback(resolve));
      await new Promise((resolve) => setTimeout(resolve, 20));
      result.handler.push(t1 - t0);
      result.frame.push(t3 - t2);
      result.write.push(writing);
      result.cost.push(t1 - t0 + (t3 - t2) + writing);
      result.wall.push(t3 - t0);
    }
    Storage.prototype.setItem = write;
    return result;
  }, STEPS);
  const stored = await page.evaluate(() => {
    const shown = [...document.querySelectorAll("[data-tab-page]")].find(
      (e) => !e.hasAttribute("data-hidden"),
    );
    return sessionStorage.getItem(shown.dataset.tabPage).length;
  });
  const p95 = (list) =>
    [...list].sort((a, b) => a - b)[Math.floor(list.length * 0.95)];
  const figure = (list) =>
    `median ${median(list).toFixed(2)} ms, p95 ${p95(list).toFixed(2)} ms`;
  console.log(
    `arrow-key step (stored game ${(stored / 1024).toFixed(0)} KiB): handler ${figure(steps.handler)}; ` +
      `next frame's work ${figure(steps.frame)}; stored write ${figure(steps.write)}; ` +
      `step with the stored write ${figure(steps.cost)}; key to the end of the frame ${figure(steps.wall)}`,
  );

  // Eight analysis tabs with the same game, each with its own store; Ctrl+Tab around them.
  await page.evaluate(() => {
    const shown = [...document.querySelectorAll("[data-tab-page]")].find(
      (e) => !e.hasAttribute("data-hidden"),
    );
    const game = sessionStorage.getItem(shown.dataset.tabPage);
    const tabs = Array.from({ length: 8 }, (_, i) => ({
      name: `Bench ${i + 1}`,
      value: `bec0${i}000`,
      type: "analysis",
    }));
    for (const tab of tabs) sessionStorage.setItem(tab.value, game);
    sessionStorage.setItem("tabs", JSON.stringify(tabs));
    sessionStorage.setItem("activeTab", JSON.stringify(tabs[0].value));
  });
  await page.reload();
  await page.locator("[data-page=Board]").waitFor();
  await page.waitForFunction(() => window.notationDrawn(), null, {
    polling: "raf",
  });
  const SWITCHES = 48;
  const switchTrace = await startTrace(
    await page.context().newCDPSession(page),
  );
  const switchProfile = process.env.BENCH_PROFILE
    ? await page.context().newCDPSession(page)
    : null;
  if (switchProfile) {
    await switchProfile.send("Profiler.enable");
    await switchProfile.send("Profiler.start");
  }
  const cycles = await page.evaluate(async (count) => {
    const frame = () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => setTimeout(resolve, 0)),
      );
    const times = [];
    for (let i = 0; i < count; i++) {
      const t0 = performance.now();
      document.body.dispatchEvent(
        new KeyboardEvent("keydown", {
          key: "Tab",
          code: "Tab",
          ctrlKey: true,
          bubbles: true,
          cancelable: true,
        }),
      );
      do await frame();
      while (!window.notationDrawn());
      times.push(performance.now() - t0);
    }
    return times;
  }, SWITCHES);
  const switchEvents = await switchTrace.stop();
  const switchThread = mainThreadTime(switchEvents) / SWITCHES;
  if (process.env.BENCH_TRACE) printTrace(switchEvents);
  if (switchProfile)
    printProfile((await switchProfile.send("Profiler.stop")).profile);
  console.log(
    `Ctrl+Tab among eight analysis tabs: to the next frame median ${median(cycles).toFixed(1)} ms, worst ${Math.max(...cycles).toFixed(1)} ms; ` +
      `main thread ${switchThread.toFixed(1)} ms of thread time a switch (mean)`,
  );
} finally {
  await browser.close();
  await bridge.stop();
}
