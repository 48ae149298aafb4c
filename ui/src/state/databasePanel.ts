// The board's database panel per tab: the source, the sub-panel and the local query (in
// memory), and the searches behind it, whose answers are kept per query for the run.
import { commands, type GameQueryJs, type NormalizedGame } from "../bindings";
import type { GameHeaders } from "../chess/tree";
import {
  type LichessGamesOptions,
  type MasterGamesOptions,
  type PositionResult,
  searchLichessGames,
  searchMasterGames,
} from "../online/explorer";
import { onDatabaseWrite } from "./databaseCache";
import type { ExplorerOptions } from "./records";
import { tabFamily } from "./tabs";

export const DATABASE_SOURCES = ["local", "lch_all", "lch_master"] as const;
export type DatabaseSource = (typeof DATABASE_SOURCES)[number];

export const DATABASE_SUBPANELS = ["stats", "games", "options"] as const;
export type DatabaseSubPanel = (typeof DATABASE_SUBPANELS)[number];

export const WANTED_RESULTS = ["any", "whitewon", "draw", "blackwon"] as const;
export type WantedResult = (typeof WANTED_RESULTS)[number];

export type LocalQuery = {
  /** The reference database. */
  path: string | null;
  type: "exact" | "partial";
  fen: string;
  /** A player id of the reference database. */
  player: number | null;
  color: "white" | "black";
  result: WantedResult;
  /** "YYYY.MM.DD" */
  start_date?: string;
  end_date?: string;
};

export const databaseSourceFamily = tabFamily<DatabaseSource>("local");
export const databaseSubPanelFamily = tabFamily<DatabaseSubPanel>("stats");
export const localQueryFamily = tabFamily<LocalQuery>({
  path: null,
  type: "exact",
  fen: "",
  player: null,
  color: "white",
  result: "any",
});

/** The core's game query of a local search. */
export function localGameQuery(query: LocalQuery): GameQueryJs {
  return {
    options: null,
    player1: query.color === "white" ? query.player : null,
    player2: query.color === "black" ? query.player : null,
    tournament_id: null,
    start_date: query.start_date || null,
    end_date: query.end_date || null,
    range1: null,
    range2: null,
    sides: null,
    outcome: null,
    position: { fen: query.fen, type_: query.type },
    wanted_result: query.result,
    eco_ranges: null,
  };
}

/** The failure of a search that a newer one replaced: nobody needs to hear of it. */
export const SEARCH_STOPPED = "Search stopped";

const localAnswers = new Map<string, Promise<PositionResult>>();
onDatabaseWrite((path) => {
  for (const key of localAnswers.keys()) if (JSON.parse(key)[0] === path) localAnswers.delete(key);
});

/** The reference database's statistics (most games first) and games for a query. */
export function searchLocal(query: LocalQuery & { path: string }, tabId: string): Promise<PositionResult> {
  const gameQuery = localGameQuery(query);
  const key = JSON.stringify([query.path, gameQuery]);
  let answer = localAnswers.get(key);
  if (!answer) {
    answer = (async () => {
      const result = await commands.searchPosition(query.path, gameQuery, tabId);
      if (result.status === "error") throw new Error(String(result.error));
      const [stats, games] = result.data;
      const total = (s: (typeof stats)[number]) => s.white + s.draw + s.black;
      return { stats: [...stats].sort((a, b) => total(b) - total(a)), games };
    })();
    localAnswers.set(key, answer);
    answer.catch(() => localAnswers.delete(key));
  }
  return answer;
}

/** One search of the panel: what it asks (its key) and how. */
export type PanelSearch = { key: string; run: () => Promise<PositionResult> };

/** The search that the panel's source, position and options call for, or null when there is none. */
export function panelSearch(
  source: DatabaseSource,
  fen: string,
  tabId: string,
  local: LocalQuery,
  lichessOptions: ExplorerOptions,
  masterOptions: ExplorerOptions,
): PanelSearch | null {
  if (source === "local") {
    const { path } = local;
    if (!path || !local.fen) return null;
    return { key: JSON.stringify([source, local]), run: () => searchLocal({ ...local, path }, tabId) };
  }
  if (source === "lch_all") {
    const options = lichessOptions as LichessGamesOptions;
    return { key: JSON.stringify([source, fen, options]), run: () => searchLichessGames(fen, options) };
  }
  const options = masterOptions as MasterGamesOptions;
  return { key: JSON.stringify([source, fen, options]), run: () => searchMasterGames(fen, options) };
}

/** A game row's fields as the headers of the tab that opens it. */
export function rowHeaders(game: NormalizedGame): GameHeaders {
  const headers: GameHeaders = {
    id: game.id,
    fen: game.fen,
    event: game.event,
    site: game.site,
    white: game.white,
    black: game.black,
    result: game.result,
  };
  if (game.date) headers.date = game.date;
  if (game.round) headers.round = game.round;
  if (game.white_elo) headers.white_elo = game.white_elo;
  if (game.black_elo) headers.black_elo = game.black_elo;
  if (game.time_control) headers.time_control = game.time_control;
  if (game.eco) headers.eco = game.eco;
  return headers;
}
