// Every page and every kind of tab, each brought on show with something in it: a small
// database of championship games, Debian's stockfish with lines on the board. Shared by the
// accessibility test and the screenshot script (ui/scripts/screenshots.mjs).
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { eventually } from "./bridge.mjs";

export const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
export const STOCKFISH = "/usr/games/stockfish";

const STOCKFISH_RECORD = {
  type: "local",
  name: "Stockfish",
  version: "",
  path: STOCKFISH,
  loaded: true,
  go: { t: "Depth", c: 12 },
  settings: [
    { name: "MultiPV", value: 3 },
    { name: "Threads", value: 1 },
    { name: "Hash", value: 16 },
  ],
};

// White opens, the solver answers as Black: 1. e4 e5 2. Nf3 Nc6.
const OPENING_PUZZLE = {
  fen: "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  moves: "e2e4 e7e5 g1f3 b8c6",
  rating: 1500,
  ratingDeviation: 80,
  popularity: 90,
  nbPlays: 100,
};

const invoke = (page, command, args) => page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);

/** The database of tests/fixtures/championships.pgn, made by the core; its file. */
export async function makeChampionships(page, bridge) {
  const folder = join(bridge.dataFolder, "db");
  mkdirSync(folder, { recursive: true });
  const file = join(folder, "championships.db3");
  await invoke(page, "convert_pgn", {
    file: join(FIXTURES, "championships.pgn"),
    dbPath: file,
    timestamp: null,
    title: "World Championships",
    description: "Games of the title matches",
  });
  return file;
}

/** Opens a database's view on its first tab, from the list of databases. */
export async function openDatabaseView(page, bridge, file) {
  await page.goto(new URL("/", bridge.url).href);
  await page.evaluate(() => sessionStorage.removeItem("database-view"));
  await page.goto(new URL("/databases/", bridge.url).href);
  await page.locator(`[data-database="${file}"]`).dblclick();
  await page.locator(`[data-database-view="${file}"]`).waitFor();
}

/** A fresh start on the tabs page with one new tab, the engines and settings given. */
async function freshTabs(page, bridge, { engines = [], settings = {} } = {}) {
  await page.goto(new URL("/", bridge.url).href);
  await page.evaluate(
    ({ engines, settings }) => {
      sessionStorage.clear();
      const scheme = localStorage.getItem("color-scheme");
      localStorage.clear();
      if (scheme) localStorage.setItem("color-scheme", scheme);
      for (const [key, value] of Object.entries(settings)) localStorage.setItem(key, JSON.stringify(value));
      localStorage.setItem("engines", JSON.stringify(engines));
    },
    { engines, settings },
  );
  await page.reload();
  await page.locator('[data-page="Launcher"]').waitFor();
}

/** A new tab turned into the kind of one launcher card. */
const tabKind = (card, ready) => async (page, bridge) => {
  await freshTabs(page, bridge);
  await page.locator(`[data-card="${card}"] button`).click();
  await ready(page);
};

const route = (path, ready) => async (page, bridge) => {
  await page.goto(new URL(path, bridge.url).href);
  await ready(page);
};

/** Waits for an element, then for the page to have drawn what it started with. */
const shown = (selector) => async (page) => {
  await page.locator(selector).first().waitFor();
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => setTimeout(r, 300))));
};

/** Each stop: a name (the screenshot's file name) and how to bring it on show. `context`
 * holds what `prepare` made. */
export const STOPS = [
  {
    name: "launcher",
    show: (page, bridge) => freshTabs(page, bridge),
  },
  {
    name: "analysis-tab",
    show: async (page, bridge) => {
      await freshTabs(page, bridge, { engines: [STOCKFISH_RECORD] });
      await page.locator('[data-card="analysis"] button').click();
      await page.locator("cg-board piece").first().waitFor();
      await page.getByRole("tab", { name: "Analysis", exact: true }).click();
      const block = page.locator('[data-testid="engine-block"][data-engine="Stockfish"]');
      await block.getByRole("button", { name: "Run Stockfish" }).click();
      await eventually(async () => (await block.getByTestId("engine-line").count()) === 3);
      await eventually(
        async () => (await block.getByTestId("engine-progress").getAttribute("data-progress")) === "100",
      );
    },
  },
  { name: "play-tab", show: tabKind("play", shown("cg-board piece")) },
  {
    name: "repertoire",
    show: tabKind("repertoire", async (page) => {
      await page.locator('[data-starter="Italian Game"]').getByRole("button", { name: "Install & Build" }).click();
      await page.locator('[data-repertoire-panel="build"]').waitFor();
    }),
  },
  {
    name: "puzzles",
    show: async (page, bridge) => {
      await tabKind("puzzles", shown('[data-testid="puzzle-database-panel"]'))(page, bridge);
      const dialog = page.getByRole("dialog", { name: "Create database" });
      await page.getByRole("button", { name: "Create New" }).click();
      await dialog.getByRole("textbox", { name: "Database name" }).fill("Openings");
      await dialog.getByRole("button", { name: "Create" }).click();
      const path = join(bridge.dataFolder, "puzzles", "Openings.db3");
      await page.locator(`[data-puzzle-database="${path}"]`).waitFor();
      await invoke(page, "insert_puzzles_batch", { path, puzzles: [OPENING_PUZZLE, OPENING_PUZZLE] });
      await page.reload();
      await page.locator(`[data-puzzle-database="${path}"]`).click();
      await page.getByRole("button", { name: "Next puzzle" }).first().click();
      await page.locator("cg-board piece").first().waitFor();
      await page.getByRole("button", { name: "Get a hint" }).click();
    },
  },
  { name: "review", show: tabKind("review", shown('[data-testid="review-search"]')) },
  { name: "puzzle-generator-tab", show: tabKind("generator", shown('[data-page="PuzzleGenerator"]')) },
  { name: "puzzle-builder-tab", show: tabKind("builder", shown('[data-testid="puzzle-builder"]')) },
  { name: "databases", show: route("/databases/", shown("[data-database]")) },
  {
    name: "database-view",
    show: async (page, bridge, { database }) => {
      await openDatabaseView(page, bridge, database);
      await page.locator('[data-table="games"] [data-row]').first().click();
      await page.locator("[data-game-preview] cg-board piece").first().waitFor();
    },
  },
  {
    name: "database-players",
    show: async (page, bridge, { database }) => {
      await openDatabaseView(page, bridge, database);
      await page.getByRole("tab", { name: "Players" }).click();
      await page.locator('[data-table="players"] [data-row]').first().waitFor();
    },
  },
  {
    name: "database-tournaments",
    show: async (page, bridge, { database }) => {
      await openDatabaseView(page, bridge, database);
      await page.getByRole("tab", { name: "Tournaments" }).click();
      await page.locator('[data-table="tournaments"] [data-row]').first().waitFor();
    },
  },
  { name: "files", show: route("/files", shown('[data-page="Files"]')) },
  { name: "accounts", show: route("/accounts", shown('[data-page="Accounts"]')) },
  {
    name: "engines-page",
    show: async (page, bridge) => {
      await freshTabs(page, bridge, { engines: [STOCKFISH_RECORD] });
      await route("/engines", shown("text=Stockfish"))(page, bridge);
    },
  },
  { name: "live", show: route("/live", shown('[data-page="Live"]')) },
  { name: "activity", show: route("/activity", shown("[data-page]")) },
  { name: "settings", show: route("/settings", shown('[data-page="Settings"]')) },
];

/** What the stops need made first, once per bridge. */
export async function prepare(page, bridge) {
  await page.goto(bridge.url);
  return { database: await makeChampionships(page, bridge) };
}
