// The puzzle generator's wall time for 20 games at 500 ms per position, with 1 engine and with 4
// engines at once: from the click on "Start" to the end of the run (puzzles saved, or none
// found), driven through the generator tab itself. Each run starts from a reloaded page.
// The machine's load (uptime) is printed before and after, since the engines share its cores.
// Built core, the built interface, Debian's Chromium and stockfish:
//   TARVENEL_BRIDGE=.../tarvenel-bridge TARVENEL_UI_DIST=ui/dist node bench/ui/puzzle_generator.mjs [ms per position]
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { startBridge } from "../../ui/tests/support/bridge.mjs";

const MS = Number(process.argv[2] ?? 500);
const STOCKFISH = process.env.STOCKFISH ?? "/usr/games/stockfish";
const LINES = [
  "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O",
  "1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 h6 7. Bh4 b6 8. cxd5 Nxd5",
  "1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 6. Be3 e5 7. Nb3 Be6 8. f3 Be7",
  "1. c4 e5 2. Nc3 Nf6 3. Nf3 Nc6 4. g3 d5 5. cxd5 Nxd5 6. Bg2 Nb6 7. O-O Be7 8. d3 Qd7",
  "1. e4 e5 2. Bc4 Nc6 3. Qh5 Nf6 4. Qxf7#",
];
const GAMES = Array.from({ length: 20 }, (_, i) => {
  const line = LINES[i % LINES.length];
  const result = line.endsWith("#") ? "1-0" : "*";
  return `[Event "Bench"]\n[Site "Here"]\n[Date "2024.01.${String(i + 1).padStart(2, "0")}"]\n[White "W${i}"]\n[Black "B${i}"]\n[Result "${result}"]\n\n${line} ${result}\n`;
});

const load = () => execFileSync("uptime", { encoding: "utf8" }).trim();

const bridge = await startBridge();
const browser = await openBrowser();
const { page } = browser;
const call = (command, args) =>
  page.evaluate(
    ([c, a]) => window.tarvenelBridge.invoke(c, a),
    [command, args],
  );

try {
  await page.goto(bridge.url);
  const pgn = join(bridge.home, "bench.pgn");
  writeFileSync(pgn, GAMES.join("\n"));
  await call("convert_pgn", {
    file: pgn,
    dbPath: join(bridge.dataFolder, "db", "bench.db3"),
    timestamp: null,
    title: "Bench",
    description: null,
  });
  const engines = [
    {
      type: "local",
      name: "Stockfish",
      version: "",
      path: STOCKFISH,
      loaded: true,
      settings: [
        { name: "MultiPV", value: 1 },
        { name: "Threads", value: 1 },
        { name: "Hash", value: 16 },
      ],
    },
  ];
  await page.evaluate(
    ([engines, ms]) => {
      localStorage.setItem("engines", JSON.stringify(engines));
      localStorage.setItem(
        "report-settings",
        JSON.stringify({
          novelty: false,
          reversed: false,
          goMode: { t: "Time", c: ms },
          engine: "",
        }),
      );
    },
    [engines, MS],
  );

  const run = async (count) => {
    await page.evaluate(() => sessionStorage.clear());
    await page.reload();
    await page.locator('[data-card="generator"]').getByRole("button").click();
    await page.getByTestId("games-available").getByText("20").waitFor();
    await page.getByRole("button", { name: "Search and continue" }).click();
    const select = page.getByTestId("generator-select");
    await select.locator("[data-game]").nth(19).waitFor();
    await select.getByRole("button", { name: "Selection" }).click();
    await page
      .getByRole("menuitem", { name: "Select all on this page", exact: true })
      .click();
    await select
      .getByRole("button", { name: /Configure puzzles \(20/ })
      .click();
    const configure = page.getByTestId("generator-configure");
    await configure.getByTestId("system-resources").waitFor();
    const slider = configure.getByRole("slider", {
      name: "Engines in parallel",
    });
    await slider.focus();
    for (let i = 1; i < count; i++) await slider.press("ArrowRight");
    const chosen = Number(await slider.getAttribute("aria-valuenow"));
    await configure.getByRole("textbox", { name: "Target database" }).click();
    await page.getByRole("option", { name: "+ Create a new database" }).click();
    await configure
      .getByRole("textbox", { name: "New database name" })
      .fill(`bench-${count}`);
    await configure.getByTestId("will-save-to").waitFor();
    await configure.getByRole("button", { name: "Generate puzzles" }).click();
    const generate = page.getByTestId("generator-generate");
    const started = Date.now();
    await generate.getByRole("button", { name: "Start" }).click();
    await generate
      .getByTestId("generation-complete")
      .or(generate.getByText("No puzzles found"))
      .waitFor();
    return { engines: chosen, seconds: (Date.now() - started) / 1000 };
  };

  console.log(`before: ${load()}`);
  const one = await run(1);
  console.log(`1 engine: ${one.seconds.toFixed(1)} s   (${load()})`);
  const four = await run(4);
  console.log(
    `${four.engines} engines: ${four.seconds.toFixed(1)} s   (${load()})`,
  );
  console.log(
    `speed-up: ${(one.seconds / four.seconds).toFixed(2)}x (target: at least 3x with 4 engines)`,
  );
} finally {
  await browser.close();
  await bridge.stop();
}
