// Four engines with five lines each streaming into one analysis tab, in Chromium against the
// test bridge (use a release build of it) and Debian's stockfish. Three phases of the same
// length: first the core's own stream (four infinite searches), then the page alone under a
// heavier stream (the engines stopped, their last payloads sent again through the bridge's
// event emitter at `rate` events per second per engine), then the page with no events (what
// the machine's load alone does to the frames). For each phase: events received and
// line redraws per second per engine (frames in which the engine's block changed), the page's
// script and main-thread time per event (Chromium's metrics), and from a Chromium trace the
// main-thread tasks longer than a 60 Hz frame (16.7 ms) and longer than 50 ms.
//
//   TARVENEL_BRIDGE=<release build>/src/tarvenel-bridge TARVENEL_UI_DIST=ui/dist \
//     node bench/ui/engine_stream_bench.mjs [seconds per phase, 60] [rate, 20]
import { symlinkSync } from "node:fs";
import { join } from "node:path";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { eventually, startBridge } from "../../ui/tests/support/bridge.mjs";

const seconds = Number(process.argv[2] ?? 60);
const rate = Number(process.argv[3] ?? 20);
const STOCKFISH = process.env.STOCKFISH ?? "/usr/games/stockfish";
const TAB = "be0c4a11";
// A middlegame with many reasonable moves, so five lines stay busy.
const FEN = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9";

const bridge = await startBridge();
const browser = await openBrowser();
const { emit, close: closeEmitter } = await bridgeEmitter(bridge);
const { page } = browser;
// Four paths to one program: four engines, four processes.
const names = ["Alpha", "Bravo", "Charlie", "Delta"];
const engines = names.map((name) => {
  const path = join(bridge.home, name.toLowerCase());
  symlinkSync(STOCKFISH, path);
  return {
    type: "local",
    name,
    path,
    loaded: true,
    go: { t: "Infinite" },
    settings: [
      { name: "MultiPV", value: 5 },
      { name: "Threads", value: 1 },
      { name: "Hash", value: 16 },
    ],
  };
});

/** From the trace: the page's frames (Chromium's "AnimationFrame" spans, from the start of a
 * frame's work to its presentation) and its main-thread tasks, in milliseconds. */
function traceFigures(events) {
  const mains = new Set(
    events
      .filter(
        (e) =>
          e.ph === "M" &&
          e.name === "thread_name" &&
          e.args?.name === "CrRendererMain",
      )
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const taskEvents = events.filter(
    (e) =>
      e.ph === "X" &&
      e.name === "ThreadControllerImpl::RunTask" &&
      mains.has(`${e.pid}:${e.tid}`),
  );
  const tasks = taskEvents.map((e) => e.dur / 1000);
  // The main thread's processor time in its tasks: unlike wall time, not stretched by other
  // programs taking the cores.
  const cpu = taskEvents.reduce((n, e) => n + (e.tdur ?? 0) / 1000, 0);
  const begun = new Map();
  const frames = [];
  for (const e of events
    .filter((e) => e.name === "AnimationFrame")
    .sort((a, b) => a.ts - b.ts)) {
    const id = `${e.pid}:${e.id ?? e.id2?.local}`;
    if (e.ph === "b") begun.set(id, e.ts);
    else if (e.ph === "e" && begun.has(id))
      (frames.push((e.ts - begun.get(id)) / 1000), begun.delete(id));
  }
  if (process.env.BENCH_PROFILE) {
    // The main thread's processor time by kind of work (nested spans count in each parent).
    const byName = new Map();
    for (const e of events)
      if (e.ph === "X" && mains.has(`${e.pid}:${e.tid}`))
        byName.set(e.name, (byName.get(e.name) ?? 0) + (e.tdur ?? e.dur) / 1000);
    const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 20);
    console.log(top.map(([k, v]) => `  ${v.toFixed(0)} ms ${k}`).join("\n"));
  }
  const longest = (list) => list.reduce((a, b) => Math.max(a, b), 0);
  return {
    frames: frames.length,
    framesOver16: frames.filter((d) => d > 1000 / 60).length,
    framesOver50: frames.filter((d) => d > 50).length,
    longestFrame: longest(frames),
    tasksOver50: tasks.filter((d) => d > 50).length,
    cpu,
    longestTask: longest(tasks),
  };
}

/** Sends an event through the bridge from outside the page, as a second client of it. */
async function bridgeEmitter(bridge) {
  const response = await fetch(bridge.address("/events"), {
    headers: { Accept: "text/event-stream" },
  });
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  while (!buffer.includes("\n\n")) buffer += (await reader.read()).value;
  const stream = JSON.parse(
    buffer
      .split("\n")
      .find((l) => l.startsWith("data: "))
      .slice(6),
  ).stream;
  // The stream is read on and dropped, so the bridge never waits on this client.
  void (async () => {
    while (!(await reader.read()).done);
  })().catch(() => {});
  let call = 0;
  const emit = (event, payload) =>
    fetch(
      bridge.address(
        `/invoke/${encodeURIComponent("plugin:event|emit")}?stream=${stream}&call=${++call}`,
      ),
      {
        method: "POST",
        body: JSON.stringify({ event, payload }),
        headers: { "Content-Type": "application/json" },
      },
    ).then((r) => r.body?.cancel());
  return { emit, close: () => reader.cancel() };
}

/** With BENCH_PROFILE set: the functions that took the most time of their own. */
function printProfile(profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 30);
  console.log(top.map(([k, v]) => `  ${v.toFixed(0)} ms ${k}`).join("\n"));
}

try {
  await page.goto(bridge.url);
  await page.evaluate(
    ({ tab, fen, engines }) => {
      sessionStorage.clear();
      localStorage.clear();
      const root = {
        fen,
        move: null,
        san: null,
        children: [],
        score: null,
        halfMoves: 0,
      };
      Object.assign(root, { shapes: [], annotations: [], comment: "" });
      const headers = {
        id: 0,
        fen,
        white: "",
        black: "",
        event: "",
        site: "",
        result: "*",
      };
      const state = {
        dirty: false,
        position: [],
        root,
        headers,
        report: { inProgress: false },
      };
      sessionStorage.setItem(tab, JSON.stringify({ state, version: 0 }));
      sessionStorage.setItem(
        "tabs",
        JSON.stringify([{ name: "Bench", value: tab, type: "analysis" }]),
      );
      sessionStorage.setItem("activeTab", JSON.stringify(tab));
      localStorage.setItem("engines", JSON.stringify(engines));
    },
    { tab: TAB, fen: FEN, engines },
  );
  await page.reload();
  await page.locator("cg-board piece").first().waitFor();
  await page.getByRole("tab", { name: "Analysis", exact: true }).click();
  await page.getByTestId("engine-summary").waitFor();

  // Counters in the page: events per engine, and frames in which an engine's block changed.
  await page.evaluate(async (names) => {
    const bench = (window.bench = { events: {}, redraws: {}, last: {} });
    for (const name of names) bench.events[name] = bench.redraws[name] = 0;
    await window.tarvenelBridge.listen("best-moves-payload", ({ payload }) => {
      bench.events[payload.engine] = (bench.events[payload.engine] ?? 0) + 1;
      bench.last[payload.engine] = payload;
    });
    const changed = new Set();
    for (const name of names) {
      const block = document.querySelector(
        `[data-testid="engine-block"][data-engine="${name}"]`,
      );
      new MutationObserver(() => changed.add(name)).observe(block, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
    }
    const frame = () => {
      for (const name of changed) bench.redraws[name]++;
      changed.clear();
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, names);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () =>
    Object.fromEntries(
      (await cdp.send("Performance.getMetrics")).metrics.map((m) => [
        m.name,
        m.value,
      ]),
    );
  const counters = () =>
    page.evaluate(() => JSON.parse(JSON.stringify(window.bench)));

  const measure = async (label, during) => {
    const collected = [];
    const onData = ({ value }) => collected.push(...value);
    cdp.on("Tracing.dataCollected", onData);
    await cdp.send("Tracing.start", {
      categories: "toplevel,devtools.timeline,__metadata",
      transferMode: "ReportEvents",
    });
    if (process.env.BENCH_PROFILE) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
    }
    const before = {
      counts: await counters(),
      metrics: await metrics(),
      at: Date.now(),
    };
    await during();
    const after = {
      counts: await counters(),
      metrics: await metrics(),
      at: Date.now(),
    };
    if (process.env.BENCH_PROFILE)
      printProfile((await cdp.send("Profiler.stop")).profile);
    const done = new Promise((resolve) =>
      cdp.once("Tracing.tracingComplete", resolve),
    );
    await cdp.send("Tracing.end");
    await done;
    cdp.off("Tracing.dataCollected", onData);
    const span = (after.at - before.at) / 1000;
    const events = names.reduce(
      (n, k) => n + after.counts.events[k] - before.counts.events[k],
      0,
    );
    const per = (name) =>
      ((after.metrics[name] - before.metrics[name]) * 1000) /
      Math.max(1, events);
    const trace = traceFigures(collected);
    console.log(`${label} (${span.toFixed(0)} s):`);
    for (const name of names) {
      const received =
        (after.counts.events[name] - before.counts.events[name]) / span;
      const redrawn =
        (after.counts.redraws[name] - before.counts.redraws[name]) / span;
      console.log(
        `  ${name}: ${received.toFixed(1)} events/s received, lines redrawn ${redrawn.toFixed(1)} times/s`,
      );
    }
    const perSecond = (name) =>
      ((after.metrics[name] - before.metrics[name]) * 1000) / span;
    console.log(
      `  ${(events / span).toFixed(1)} events/s in all; main thread ${perSecond("TaskDuration").toFixed(0)} ms/s, ` +
        `script ${perSecond("ScriptDuration").toFixed(0)} ms/s` +
        `, processor ${(trace.cpu / span).toFixed(0)} ms/s` +
        (events === 0
          ? ""
          : `; per event: processor ${(trace.cpu / events).toFixed(2)} ms, script ${per("ScriptDuration").toFixed(2)} ms, ` +
            `main-thread work ${per("TaskDuration").toFixed(2)} ms (layout ${per("LayoutDuration").toFixed(2)}, ` +
            `style ${per("RecalcStyleDuration").toFixed(2)})`),
    );
    console.log(
      `  frames: ${trace.frames} (${(trace.frames / span).toFixed(1)}/s), over 16.7 ms: ${trace.framesOver16}, ` +
        `over 50 ms: ${trace.framesOver50}, longest ${trace.longestFrame.toFixed(1)} ms; main-thread tasks ` +
        `over 50 ms: ${trace.tasksOver50}, longest ${trace.longestTask.toFixed(1)} ms`,
    );
  };

  // Phase 1: the core's stream.
  await page
    .getByTestId("engine-summary")
    .getByRole("button", { name: "Run" })
    .click();
  await eventually(
    async () => (await page.getByTestId("engine-line").count()) === 20,
  );
  await measure(
    "the core's stream, four engines x 5 lines",
    () => new Promise((r) => setTimeout(r, seconds * 1000)),
  );

  // Phase 2: the page under a heavier stream of the same payloads.
  for (const engine of engines)
    await page.evaluate(
      ({ path, tab }) =>
        window.tarvenelBridge.invoke("stop_engine", { engine: path, tab }),
      {
        path: engine.path,
        tab: TAB,
      },
    );
  await new Promise((r) => setTimeout(r, 1000));
  const payloads = await page.evaluate(() => window.bench.last);
  await measure(`the page alone, ${rate} events/s per engine`, async () => {
    const end = Date.now() + seconds * 1000;
    for (let tick = 0; Date.now() < end; tick++) {
      const started = Date.now();
      for (const name of names) {
        const payload = structuredClone(payloads[name]);
        // Each round another depth and node count, so every event changes what is shown.
        payload.progress = 99.99;
        payload.bestLines = payload.bestLines.map((l) => ({
          ...l,
          depth: l.depth + (tick % 7),
          nps: l.nps + tick,
        }));
        void emit("best-moves-payload", payload);
      }
      await new Promise((r) =>
        setTimeout(r, Math.max(0, 1000 / rate - (Date.now() - started))),
      );
    }
  });

  // Phase 3: the same page with nothing coming, for the frames the machine's load alone costs.
  await measure(
    "the page idle, no events",
    () => new Promise((r) => setTimeout(r, seconds * 1000)),
  );
} finally {
  await closeEmitter();
  await browser.close();
  await bridge.stop();
}
