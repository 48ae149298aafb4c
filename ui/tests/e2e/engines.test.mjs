// The engine panel in Debian's Chromium against the test bridge and Debian's stockfish: lines
// streamed by one and two engines, stopping and restarting, threat mode, a finished game, two
// engines of one executable, the run-all shortcut, the board shown over a line's move, the logs
// and their export. Searches are kept short by depth.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const STOCKFISH = "/usr/games/stockfish";

const engine = (name, go = { t: "Depth", c: 14 }, lines = 2) => ({
  type: "local",
  name,
  version: "",
  path: STOCKFISH,
  loaded: true,
  go,
  settings: [
    { name: "MultiPV", value: lines },
    { name: "Threads", value: 1 },
    { name: "Hash", value: 16 },
  ],
});

function storedGame(fen) {
  const root = { fen, move: null, san: null, children: [], score: null, shapes: [], annotations: [], comment: "" };
  root.halfMoves = fen.split(" ")[1] === "b" ? 1 : 0;
  const headers = { id: 0, fen, white: "", black: "", event: "", site: "", result: "*" };
  return { state: { dirty: false, position: [], root, headers, report: { inProgress: false } }, version: 0 };
}

/** Opens one analysis tab `tab` with the engines' records and its analysis panel on show. */
async function openBoard(page, url, { tab, engines, fen, settings = {} }) {
  await page.goto(url);
  await page.evaluate(
    ({ tab, engines, game, settings }) => {
      sessionStorage.clear();
      localStorage.clear();
      for (const [key, value] of Object.entries(settings)) localStorage.setItem(key, JSON.stringify(value));
      sessionStorage.setItem("tabs", JSON.stringify([{ name: "Analysis Board", value: tab, type: "analysis" }]));
      sessionStorage.setItem("activeTab", JSON.stringify(tab));
      if (game) sessionStorage.setItem(tab, JSON.stringify(game));
      localStorage.setItem("engines", JSON.stringify(engines));
    },
    { tab, engines, game: fen ? storedGame(fen) : null, settings },
  );
  await page.reload();
  await page.locator("cg-board piece").first().waitFor();
  await page.getByRole("tab", { name: "Analysis", exact: true }).click();
  await page.getByTestId("engines-tab").waitFor();
}

// The stored game waits for an idle moment; leaving the page stores it at once.
const storedState = (page, tab) =>
  page.evaluate((tab) => {
    window.dispatchEvent(new Event("pagehide"));
    return JSON.parse(sessionStorage.getItem(tab) ?? "null")?.state;
  }, tab);

const invoke = (page, command, args) => page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);

const block = (page, name) => page.locator(`[data-testid="engine-block"][data-engine="${name}"]`);
const progressOf = async (locator) =>
  Number(await locator.getByTestId("engine-progress").getAttribute("data-progress"));
const linesOf = (locator) => locator.getByTestId("engine-line").count();

/** The processes whose parent is `pid`, ended ones not yet reaped included. */
function childrenOf(pid) {
  const children = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    const [, parent] = stat.slice(stat.lastIndexOf(") ") + 2).split(" ");
    if (Number(parent) === pid) children.push(Number(name));
  }
  return children;
}

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";

describe("the engine panel", () => {
  let bridge;
  let browser;
  const calls = async (command, tab) =>
    (await bridge.calls()).filter((c) => c.command === command && (!tab || c.args?.tab?.startsWith(tab)));
  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("streams one engine's lines, stops it and starts it again", async () => {
    const { page, errors } = browser;
    const tab = "10000001";
    await openBoard(page, bridge.url, { tab, engines: [engine("Stockfish", { t: "Infinite" })] });
    const sf = block(page, "Stockfish");
    await sf.getByText("Inactive engine").waitFor();
    await sf.getByRole("button", { name: "Run Stockfish" }).click();
    await eventually(async () => (await linesOf(sf)) === 2);
    // An infinite search runs until it is stopped; its lines keep coming meanwhile.
    assert.ok((await progressOf(sf)) < 100);
    await sf.getByRole("button", { name: "Stop Stockfish" }).click();
    await eventually(async () => (await calls("stop_engine", tab)).length > 0);
    assert.equal(await sf.getAttribute("data-enabled"), "false");
    assert.equal(await linesOf(sf), 2, "the last lines stay on show");

    const before = (await calls("get_best_moves", tab)).length;
    await sf.getByRole("button", { name: "Run Stockfish" }).click();
    await eventually(async () => (await calls("get_best_moves", tab)).length > before);
    await eventually(async () => (await progressOf(sf)) < 100);
    // The first search of the engine is still out: it ends only with the engine.
    const searches = await calls("get_best_moves", tab);
    assert.equal(searches[0].end ?? null, null);
    assert.deepEqual(searches.at(-1).args.options, {
      fen: START,
      moves: [],
      extraOptions: [
        { name: "MultiPV", value: "2" },
        { name: "Threads", value: "1" },
        { name: "Hash", value: "16" },
      ],
    });
    // The game's node takes the first line's score.
    await eventually(async () => (await storedState(page, tab)).root.score !== null);
    await sf.getByRole("button", { name: "Stop Stockfish" }).click();
    assert.deepEqual(errors, []);
  });

  it("streams two engines with their own colours, and switches them all with the summary", async () => {
    const { page, errors } = browser;
    const tab = "10000002";
    // A second executable path: a link to the same program is another engine to the core.
    const other = join(bridge.home, "fish");
    symlinkSync(STOCKFISH, other);
    const engines = [engine("Stockfish"), { ...engine("Fish"), path: other }];
    await openBoard(page, bridge.url, { tab, fen: AFTER_E4, engines });
    const summary = page.getByTestId("engine-summary");
    await summary.getByText("???").first().waitFor();
    await summary.getByRole("button", { name: "Run" }).click();
    const blocks = [block(page, "Stockfish"), block(page, "Fish")];
    for (const b of blocks) await eventually(async () => (await linesOf(b)) === 2);
    await summary.getByRole("button", { name: "Stop" }).waitFor();
    assert.equal(await summary.getByText("???").count(), 0);
    // Lines from 1... on, and arrows of both engines on the board.
    assert.match(await blocks[0].getByTestId("engine-line").first().innerText(), /^[-+]?\d+\.\d+\s*1\.\.\./);
    await eventually(
      async () => (await page.locator("cg-board ~ svg.cg-shapes line, svg.cg-shapes line").count()) >= 2,
    );
    const strokes = await page
      .locator("svg.cg-shapes line")
      .evaluateAll((lines) => lines.map((l) => l.getAttribute("stroke")));
    // Both run one program and may agree on the moves: an arrow is drawn once, in the first
    // engine's colour.
    assert.ok(strokes.includes("#003088"), `blue arrows: ${strokes}`);
    const searched = await calls("get_best_moves", tab);
    assert.deepEqual([...new Set(searched.map((c) => c.args.engine))].sort(), [other, STOCKFISH].sort());
    await page.screenshot({ path: process.env.TARVENEL_SCREENSHOT ?? join(bridge.home, "engines.png") });

    await summary.getByRole("button", { name: "Stop" }).click();
    await eventually(async () => (await calls("stop_engine", tab)).length >= 2);
    await summary.getByRole("button", { name: "Run" }).waitFor();
    assert.deepEqual(errors, []);
  });

  it("runs two engines of one executable as two processes that keep their own searches", async () => {
    const { page, errors } = browser;
    const tab = "10000003";
    const engines = [engine("One", { t: "Depth", c: 10 }, 1), engine("Two", { t: "Depth", c: 12 }, 3)];
    await openBoard(page, bridge.url, { tab, engines });
    await page.getByTestId("engine-summary").getByRole("button", { name: "Run" }).click();
    const [one, two] = [block(page, "One"), block(page, "Two")];
    await eventually(async () => (await progressOf(one)) === 100 && (await progressOf(two)) === 100);
    assert.equal(await linesOf(one), 1);
    assert.equal(await linesOf(two), 3);
    const searched = await calls("get_best_moves", tab);
    assert.deepEqual([...new Set(searched.map((c) => c.args.tab))].sort(), [`${tab}:One`, `${tab}:Two`]);
    // Each has its own conversation with the core.
    const logs = await invoke(page, "get_engine_logs", { engine: STOCKFISH, tab: `${tab}:Two` });
    assert.ok(logs.some((l) => l.type === "gui" && l.value.includes("MultiPV value 3")));
    assert.ok(!logs.some((l) => l.value.includes("MultiPV value 1")));
    assert.deepEqual(errors, []);
  });

  it("searches the opponent's threat without scoring the game, but not while in check", async () => {
    const { page, errors } = browser;
    const tab = "10000004";
    await openBoard(page, bridge.url, { tab, fen: AFTER_E4, engines: [engine("Stockfish", { t: "Depth", c: 10 })] });
    const sf = block(page, "Stockfish");
    await sf.getByRole("button", { name: "Run Stockfish" }).click();
    await eventually(async () => (await progressOf(sf)) === 100);
    const scored = (await storedState(page, tab)).root.score;
    assert.notEqual(scored, null);

    await sf.getByRole("button", { name: "Threat" }).click();
    const flipped = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
    await eventually(async () => (await calls("get_best_moves", tab)).some((c) => c.args.options.fen === flipped));
    const threat = (await calls("get_best_moves", tab)).find((c) => c.args.options.fen === flipped);
    assert.deepEqual(threat.args.options.moves, []);
    await eventually(async () => (await progressOf(sf)) === 100);
    await eventually(async () => /^\S+\s*2\./.test(await sf.getByTestId("engine-line").first().innerText()));
    assert.deepEqual((await storedState(page, tab)).root.score, scored, "threat lines leave the score alone");

    // In check there is no threat to search: the game's position is searched.
    const inCheck = "rnbqkbnr/ppppp1pp/5p2/7Q/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 1 2";
    await openBoard(page, bridge.url, {
      tab: "10000005",
      fen: inCheck,
      engines: [engine("Stockfish", { t: "Depth", c: 8 })],
    });
    await block(page, "Stockfish").getByRole("button", { name: "Run Stockfish" }).click();
    await block(page, "Stockfish").getByRole("button", { name: "Threat" }).click();
    await eventually(async () => (await progressOf(block(page, "Stockfish"))) === 100);
    const checked = await calls("get_best_moves", "10000005");
    assert.ok(
      checked.every((c) => c.args.options.fen === inCheck),
      "never the flipped position",
    );
    assert.deepEqual(errors, []);
  });

  it("plays a line's moves, shows a finished game and stops the engine", async () => {
    const { page, errors } = browser;
    const tab = "10000006";
    const mateInOne = "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2";
    await openBoard(page, bridge.url, { tab, fen: mateInOne, engines: [engine("Stockfish", { t: "Depth", c: 8 })] });
    const sf = block(page, "Stockfish");
    await sf.getByRole("button", { name: "Run Stockfish" }).click();
    await eventually(async () => (await progressOf(sf)) === 100);
    const best = sf.getByTestId("engine-line").first().getByTestId("line-move").first();
    assert.match(await best.innerText(), /Qh4#/);
    const stops = (await calls("stop_engine", tab)).length;
    await best.click();
    await sf.getByText("Game is over").waitFor();
    await eventually(async () => (await calls("stop_engine", tab)).length > stops);
    assert.equal(await progressOf(sf), 0);
    const state = await storedState(page, tab);
    assert.equal(state.root.children[0].san, "Qh4#");
    assert.deepEqual(state.position, [0]);
    assert.deepEqual(errors, []);
  });

  it("runs and stops all engines with the shortcut, and shows the board after a hovered move", async () => {
    const { page, errors } = browser;
    const tab = "10000008";
    const mateInOne = "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2";
    const engines = [engine("One", { t: "Depth", c: 8 }, 1), engine("Two", { t: "Depth", c: 8 }, 1)];
    const blocks = [block(page, "One"), block(page, "Two")];
    const enabled = async () => Promise.all(blocks.map((b) => b.getAttribute("data-enabled")));
    const runAll = async (expected) => {
      await page.keyboard.press("Control+a");
      await eventually(async () => (await enabled()).every((on) => on === String(expected)));
    };
    await openBoard(page, bridge.url, { tab, fen: mateInOne, engines });
    await runAll(true);
    for (const b of blocks) await eventually(async () => (await progressOf(b)) === 100);

    // The board after the hovered move: the mate, its move and the checked king marked.
    const move = blocks[0].getByTestId("line-move").first();
    assert.match(await move.innerText(), /Qh4#/);
    await move.hover();
    const preview = blocks[0].getByTestId("preview-board");
    await preview.waitFor();
    assert.equal(await preview.locator("square.last-move").count(), 2);
    assert.equal(await preview.locator("square.check").count(), 1);
    await page.getByTestId("engine-summary").hover();
    await preview.waitFor({ state: "detached" });

    const stops = (await calls("stop_engine", tab)).length;
    await runAll(false);
    await eventually(async () => (await calls("stop_engine", tab)).length >= stops + 2);

    // With the preview switched off, hovering a move shows nothing.
    await openBoard(page, bridge.url, {
      tab: "10000009",
      fen: mateInOne,
      engines,
      settings: { "preview-board-on-hover": false },
    });
    await runAll(true);
    await eventually(async () => (await progressOf(blocks[0])) === 100);
    await blocks[0].getByTestId("line-move").first().hover();
    await blocks[0].getByTestId("line-score").first().hover();
    await blocks[0].getByTestId("line-move").first().hover();
    assert.equal(await page.getByTestId("preview-board").count(), 0);
    await runAll(false);
    assert.deepEqual(errors, []);
  });

  it("shows and exports the logs, and a closed tab leaves none", async () => {
    const { page, errors } = browser;
    const tab = "10000007";
    await openBoard(page, bridge.url, { tab, engines: [engine("Stockfish", { t: "Depth", c: 6 })] });
    const sf = block(page, "Stockfish");
    await sf.getByRole("button", { name: "Run Stockfish" }).click();
    await eventually(async () => (await progressOf(sf)) === 100);
    await page.getByRole("tab", { name: "Logs" }).click();
    await page.getByTestId("log-row").first().waitFor();
    await page.getByTestId("engine-logs").getByRole("radiogroup").getByText("GUI").click();
    await eventually(async () => {
      const rows = await page.getByTestId("log-row").allInnerTexts();
      return rows.length > 0 && rows.every((r) => r.startsWith("GUI"));
    });
    const file = join(bridge.home, "logs.csv");
    await bridge.queueDialog("save", file);
    await page.getByRole("button", { name: "Export logs" }).click();
    await eventually(async () => existsSync(file));
    const text = readFileSync(file, "utf8");
    assert.match(text, /^gui, uci$/m);
    assert.match(text, /^engine, uciok$/m);
    // Stockfish's NNUE line holds commas: it is quoted whole.
    for (const row of text.split("\n")) assert.match(row, /^(gui|engine), ("([^"]|"")*"|[^",]*)$/, row);
    const dialog = (await bridge.calls()).find((c) => c.command === "plugin:dialog|save");
    assert.equal(dialog.args.defaultPath, "logs.csv");

    assert.ok((await invoke(page, "get_engine_logs", { engine: STOCKFISH, tab })).length > 0);
    await page.getByRole("button", { name: "Close tab" }).click();
    await eventually(async () => (await invoke(page, "get_engine_logs", { engine: STOCKFISH, tab })).length === 0);
    assert.deepEqual(errors, []);
  });
  it("closes a tab with two running engines and leaves no engine process, ten times over", async () => {
    const { page, errors } = browser;
    const other = join(bridge.home, "fish2");
    symlinkSync(STOCKFISH, other);
    const engines = [engine("Stockfish", { t: "Infinite" }), { ...engine("Fish", { t: "Infinite" }), path: other }];
    for (let round = 0; round < 10; round += 1) {
      const tab = `1000010${round}`;
      await openBoard(page, bridge.url, { tab, engines });
      // Engines of the earlier tests' tabs may still run; this tab's are the new ones.
      const earlier = new Set(childrenOf(bridge.pid));
      await page.getByTestId("engine-summary").getByRole("button", { name: "Run" }).click();
      // Closed as soon as both searches went out: an engine may still be in its handshake.
      await eventually(async () => (await calls("get_best_moves", tab)).length === 2);
      await page.keyboard.press("Control+w");
      // The kill answers once every engine of the tab has ended, those still starting too.
      await eventually(async () => (await calls("kill_engines", tab)).some((c) => c.end != null));
      const left = childrenOf(bridge.pid).filter((pid) => !earlier.has(pid));
      assert.deepEqual(left, [], `round ${round}: engines left after the tab closed`);
    }
    assert.deepEqual(errors, []);
  });
});
