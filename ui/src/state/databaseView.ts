// The database view: which database it shows and its three tabs' queries, kept for the run in
// session storage; and the game, player and tournament questions that it and other pages ask.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import {
  commands,
  type GameQueryJs,
  type NormalizedGame,
  type Player,
  type PlayerQuery,
  type QueryResponse,
  type TournamentQuery,
} from "../bindings";
import { type GameHeaders, INITIAL_FEN } from "../chess/tree";
import { unwrapResult } from "../utils/unwrap";
import type { DatabaseEntry } from "./databases";

export const DATABASE_VIEW_KEY = "database-view";

export const VIEW_TABS = ["games", "players", "tournaments"] as const;
export type ViewTab = (typeof VIEW_TABS)[number];
export const TOURNAMENT_TABS = ["games", "leaderboard"] as const;
export type TournamentTab = (typeof TOURNAMENT_TABS)[number];
export const PAGE_SIZES = [10, 25, 50] as const;

/** A rating range from 0 to 3000: every rating, so no filter. */
export const FULL_RANGE: [number, number] = [0, 3000];
const RANGE_WIDTH = FULL_RANGE[1] - FULL_RANGE[0];

export type GamesQuery = Omit<GameQueryJs, "options"> & { options: NonNullable<GameQueryJs["options"]> };

export type DatabaseViewFields = {
  database?: DatabaseEntry;
  activeTab: ViewTab;
  games: { isFilterExpanded: boolean; selectedGame?: number; query: GamesQuery };
  players: { activeTab: string; query: PlayerQuery; selectedPlayer?: number };
  // The stored record spells the key so.
  tournaments: { activeTab: TournamentTab; query: TournamentQuery; selectedTournamet?: number };
};

export const defaultGamesQuery = (): GamesQuery => ({
  options: { skipCount: false, page: 1, pageSize: 25, sort: "date", direction: "desc" },
  player1: null,
  player2: null,
  tournament_id: null,
  start_date: null,
  end_date: null,
  range1: [...FULL_RANGE],
  range2: [...FULL_RANGE],
  sides: "WhiteBlack",
  outcome: null,
  position: null,
  wanted_result: null,
  eco_ranges: null,
});

export const defaultPlayersQuery = (): PlayerQuery => ({
  options: { skipCount: false, page: 1, pageSize: 25, sort: "name", direction: "desc" },
  name: null,
  range: null,
});

export const defaultTournamentsQuery = (): TournamentQuery => ({
  options: { skipCount: false, page: 1, pageSize: 25, sort: "name", direction: "desc" },
  name: "",
});

const defaultTabs = () => ({
  games: { isFilterExpanded: false, query: defaultGamesQuery() },
  players: { activeTab: "overview", query: defaultPlayersQuery() },
  tournaments: { activeTab: "games" as TournamentTab, query: defaultTournamentsQuery() },
});

const defaultFields = (): DatabaseViewFields => ({ activeTab: "games", ...defaultTabs() });

/** The query that follows `next`: any change but the page itself (a filter, the page size,
 * the order) starts again at page 1, where the narrower list's games are. */
export function withPageReset<Q extends { options: { page: number | null } }>(previous: Q, next: Q): Q {
  const unpaged = (q: Q) => JSON.stringify({ ...q, options: { ...q.options, page: null } });
  if (unpaged(previous) === unpaged(next)) return next;
  return { ...next, options: { ...next.options, page: 1 } };
}

type Operations = {
  setDatabase: (database: DatabaseEntry) => void;
  clearDatabase: () => void;
  setActiveTab: (tab: ViewTab) => void;
  setGamesQuery: (query: GamesQuery) => void;
  setGamesSelectedGame: (index: number | undefined) => void;
  toggleGamesOpenedSettings: () => void;
  setPlayersQuery: (query: PlayerQuery) => void;
  setPlayersActiveTab: (tab: string) => void;
  setPlayersSelectedPlayer: (id: number | undefined) => void;
  setTournamentsQuery: (query: TournamentQuery) => void;
  setTournamentsSelectedTournamet: (id: number | undefined) => void;
  setTournamentsActiveTab: (tab: TournamentTab) => void;
};

export type DatabaseViewState = DatabaseViewFields & Operations;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const hasOptions = (q: unknown) => isObject(q) && isObject(q.options);

/** A stored record read over the defaults: a part that does not have its shape is left out. */
export function readStoredView(stored: unknown): DatabaseViewFields {
  const fields = defaultFields();
  if (!isObject(stored)) return fields;
  const database = stored.database;
  // A record naming its database by file or title is kept; the view shows only a "success" one.
  if (isObject(database) && (typeof database.file === "string" || typeof database.title === "string"))
    fields.database = database as DatabaseEntry;
  if (VIEW_TABS.includes(stored.activeTab as ViewTab)) fields.activeTab = stored.activeTab as ViewTab;
  const { games, players, tournaments } = stored;
  if (isObject(games)) {
    fields.games.isFilterExpanded = games.isFilterExpanded === true;
    if (typeof games.selectedGame === "number") fields.games.selectedGame = games.selectedGame;
    if (hasOptions(games.query)) fields.games.query = { ...fields.games.query, ...(games.query as GamesQuery) };
  }
  if (isObject(players)) {
    if (typeof players.activeTab === "string") fields.players.activeTab = players.activeTab;
    if (typeof players.selectedPlayer === "number") fields.players.selectedPlayer = players.selectedPlayer;
    if (hasOptions(players.query))
      fields.players.query = { ...fields.players.query, ...(players.query as PlayerQuery) };
  }
  if (isObject(tournaments)) {
    if (TOURNAMENT_TABS.includes(tournaments.activeTab as TournamentTab))
      fields.tournaments.activeTab = tournaments.activeTab as TournamentTab;
    if (typeof tournaments.selectedTournamet === "number")
      fields.tournaments.selectedTournamet = tournaments.selectedTournamet;
    if (hasOptions(tournaments.query))
      fields.tournaments.query = { ...fields.tournaments.query, ...(tournaments.query as TournamentQuery) };
  }
  return fields;
}

const fieldsOf = ({ database, activeTab, games, players, tournaments }: DatabaseViewFields): DatabaseViewFields =>
  database === undefined
    ? { activeTab, games, players, tournaments }
    : { database, activeTab, games, players, tournaments };

export const useDatabaseView = create<DatabaseViewState>()(
  persist(
    (set) => ({
      ...defaultFields(),
      setDatabase: (database) => set({ database, ...defaultTabs() }),
      clearDatabase: () => set({ database: undefined, activeTab: "games", ...defaultTabs() }),
      setActiveTab: (activeTab) => set({ activeTab: VIEW_TABS.includes(activeTab) ? activeTab : "games" }),
      setGamesQuery: (query) => set((s) => ({ games: { ...s.games, query: withPageReset(s.games.query, query) } })),
      setGamesSelectedGame: (selectedGame) => set((s) => ({ games: { ...s.games, selectedGame } })),
      toggleGamesOpenedSettings: () =>
        set((s) => ({ games: { ...s.games, isFilterExpanded: !s.games.isFilterExpanded } })),
      setPlayersQuery: (query) =>
        set((s) => ({ players: { ...s.players, query: withPageReset(s.players.query, query) } })),
      setPlayersActiveTab: (activeTab) => set((s) => ({ players: { ...s.players, activeTab } })),
      setPlayersSelectedPlayer: (selectedPlayer) => set((s) => ({ players: { ...s.players, selectedPlayer } })),
      setTournamentsQuery: (query) =>
        set((s) => ({ tournaments: { ...s.tournaments, query: withPageReset(s.tournaments.query, query) } })),
      setTournamentsSelectedTournamet: (selectedTournamet) =>
        set((s) => ({ tournaments: { ...s.tournaments, selectedTournamet } })),
      setTournamentsActiveTab: (activeTab) => set((s) => ({ tournaments: { ...s.tournaments, activeTab } })),
    }),
    {
      name: DATABASE_VIEW_KEY,
      version: 0,
      storage: createJSONStorage(() => sessionStorage),
      partialize: (s) => fieldsOf(s) as DatabaseViewState,
      merge: (stored, current) => ({ ...current, ...readStoredView(stored) }),
    },
  ),
);

/** The view's record as stored now: a record written since (another window of the run, a
 * test) is read again first, so that a change of one field keeps the others. */
export function storedView(): DatabaseViewState {
  void useDatabaseView.persist.rehydrate();
  return useDatabaseView.getState();
}

// ---------------------------------------------------------------------------------------------
// Questions to the core

/** Whether a rating range filters anything: one exactly 3000 wide is every rating. */
const filtering = (range: [number, number] | null | undefined): range is [number, number] =>
  !!range && range[1] - range[0] !== RANGE_WIDTH;

/** The `get_games` question of a (partial) query of the games list. */
export function gamesQuestion(query: Partial<GameQueryJs>): GameQueryJs {
  const options = query.options;
  return {
    options: {
      skipCount: options?.skipCount ?? false,
      page: options?.page ?? null,
      pageSize: options?.pageSize ?? null,
      sort: options?.sort ?? "id",
      direction: options?.direction ?? "desc",
    },
    player1: query.player1 ?? null,
    player2: query.player2 ?? null,
    tournament_id: query.tournament_id ?? null,
    start_date: query.start_date ?? null,
    end_date: query.end_date ?? null,
    range1: filtering(query.range1) ? query.range1 : null,
    range2: filtering(query.range2) ? query.range2 : null,
    sides: query.sides ?? null,
    outcome: query.outcome ?? null,
    position: null,
    wanted_result: query.wanted_result ?? null,
    eco_ranges: query.eco_ranges ?? null,
  };
}

/** One page of the database's games; a failure is shown and thrown. */
export async function queryGames(file: string, query: Partial<GameQueryJs>): Promise<QueryResponse<NormalizedGame>> {
  return unwrapResult(await commands.getGames(file, gamesQuestion(query)));
}

/** One page of the database's players; a failure is shown and thrown. */
export async function queryPlayers(file: string, query: PlayerQuery): Promise<QueryResponse<Player>> {
  return unwrapResult(
    await commands.getPlayers(file, {
      options: { ...query.options, skipCount: query.options.skipCount ?? false },
      name: query.name,
      range: filtering(query.range) ? query.range : null,
    }),
  );
}

/** One page of the database's tournaments; a failure is shown and thrown. */
export async function queryTournaments(file: string, query: TournamentQuery) {
  return unwrapResult(await commands.getTournaments(file, query));
}

export type TournamentGamesOptions = Partial<Pick<GamesQuery["options"], "page" | "pageSize" | "sort" | "direction">>;

/** Games of one tournament, paged and sorted by the core (an online event may hold a
 * million); by default every game in the order of their ids, without a count. */
export function tournamentGames(
  file: string,
  tournament: number,
  options: TournamentGamesOptions = {},
): Promise<QueryResponse<NormalizedGame>> {
  const paged = options.pageSize !== undefined;
  return queryGames(file, {
    tournament_id: tournament,
    options: {
      skipCount: !paged,
      page: options.page ?? null,
      pageSize: options.pageSize ?? null,
      sort: options.sort ?? "id",
      direction: options.direction ?? "asc",
    },
  });
}

const DATE = /^(\d{4})\.(\d{2})\.(\d{2})$/;
const TIME = /^(\d{2}):(\d{2}):(\d{2})$/;

/** The instant of a game's date and time, read as UTC; none unless both are fully known
 * ("2024.03.??" and "??:??:??" are not) and name a real day and time. */
export function gameInstant(date: string | null | undefined, time: string | null | undefined): number | undefined {
  const d = DATE.exec(date ?? "");
  const t = TIME.exec(time ?? "");
  if (!d || !t) return undefined;
  const [year, month, day, hours, minutes, seconds] = [...d.slice(1), ...t.slice(1)].map(Number);
  const ms = Date.UTC(year, month - 1, day, hours, minutes, seconds);
  const back = new Date(ms);
  const real =
    back.getUTCFullYear() === year &&
    back.getUTCMonth() === month - 1 &&
    back.getUTCDate() === day &&
    hours < 24 &&
    minutes < 60 &&
    seconds < 60;
  return real && Number.isFinite(ms) ? ms : undefined;
}

const DATE_SHAPE = "9999.99.99";
const isDigitAt = (i: number) => DATE_SHAPE[i] === "9";

/** The greatest text of the shape "DDDD.DD.DD" that sorts before `date`, or none: as the upper
 * bound of the dates asked next, it leaves out `date` and every text sorting after it, and
 * keeps every full date before it. Texts compare as the core compares them (code units). */
export function dateBoundBelow(date: string): string | undefined {
  // The greatest shaped text that begins with something sorting before `prefix`.
  const belowPrefix = (prefix: string) => {
    for (let j = prefix.length - 1; j >= 0; j--)
      if (isDigitAt(j) && prefix[j] > "0")
        return prefix.slice(0, j) + String.fromCharCode(prefix.charCodeAt(j) - 1) + DATE_SHAPE.slice(j + 1);
    return undefined;
  };
  let i = 0;
  while (i < DATE_SHAPE.length && i < date.length) {
    const c = date[i];
    const fits = isDigitAt(i) ? c >= "0" && c <= "9" : c === ".";
    if (!fits) {
      const above = isDigitAt(i) ? c > "9" : c > ".";
      return above ? date.slice(0, i) + DATE_SHAPE.slice(i) : belowPrefix(date.slice(0, i));
    }
    i++;
  }
  if (i < DATE_SHAPE.length) return belowPrefix(date);
  // A whole shaped text: the one before it, or itself when more follows.
  return date.length > DATE_SHAPE.length ? date.slice(0, DATE_SHAPE.length) : belowPrefix(date);
}

/** How many questions `latestGameTime` asks at most, and how many games each. */
export const LATEST_GAME_PROBES = 40;
const PROBE_PAGE = 50;

/**
 * The instant (milliseconds since the epoch, UTC) of the newest game whose date and time are
 * both fully known, or none. Games sorted by date descending put unknown parts first
 * ("????.??.??", then "2024.03.??" before "2024.03.31"): each such date is stepped over by
 * lowering the upper date bound past it, and a day whose first game has no time is stepped
 * over whole (its games without a time come last). After LATEST_GAME_PROBES questions it
 * gives none rather than read a whole database whose games carry no times.
 */
export async function latestGameTime(file: string): Promise<number | undefined> {
  let endDate: string | undefined;
  let page = 1;
  for (let probe = 0; probe < LATEST_GAME_PROBES; probe++) {
    const { data } = await queryGames(file, {
      end_date: endDate ?? null,
      options: { skipCount: true, page, pageSize: PROBE_PAGE, sort: "date", direction: "desc" },
    });
    let lowered: string | undefined;
    for (const game of data) {
      const instant = gameInstant(game.date, game.time);
      if (instant !== undefined) return instant;
      // Games without a date sort last: no dated game is left.
      if (game.date === null || game.date === undefined) return undefined;
      const dayKnown = DATE.test(game.date);
      // A partial date, or a day whose games have no time: step past the whole date.
      if (!dayKnown || game.time === null || game.time === undefined) {
        lowered = dateBoundBelow(game.date);
        if (lowered === undefined) return undefined;
        break;
      }
      // A time that does not read ("??:??:??") sorts first within its day: read on.
    }
    if (lowered !== undefined) {
      endDate = lowered;
      page = 1;
    } else if (data.length < PROBE_PAGE) return undefined;
    else page++;
  }
  return undefined;
}

// ---------------------------------------------------------------------------------------------
// Tournament points

export type Standing = { name: string; points: number };

const POINTS: Record<string, [number, number]> = { "1-0": [1, 0], "0-1": [0, 1], "1/2-1/2": [0.5, 0.5] };
const byName = new Intl.Collator("en", { sensitivity: "base" });

/** Adds the points of `games` to `totals` (by player name): 1 a win, ½ a draw, 0 otherwise. */
export function addTournamentPoints(
  totals: Map<string, number>,
  games: Pick<NormalizedGame, "white" | "black" | "result">[],
) {
  for (const game of games) {
    const [white, black] = POINTS[game.result] ?? [0, 0];
    const w = game.white ?? "";
    const b = game.black ?? "";
    totals.set(w, (totals.get(w) ?? 0) + white);
    totals.set(b, (totals.get(b) ?? 0) + black);
  }
  return totals;
}

/** The standings of the totals: most points first, then by name (case and accents aside). */
export function standings(totals: Map<string, number>): Standing[] {
  return [...totals]
    .map(([name, points]) => ({ name, points }))
    .sort((a, b) => b.points - a.points || byName.compare(a.name, b.name));
}

/** The standings of a tournament's games. */
export const tournamentPoints = (games: Pick<NormalizedGame, "white" | "black" | "result">[]): Standing[] =>
  standings(addTournamentPoints(new Map(), games));

/** Games read per question for the leaderboard, and the most it reads of one tournament. */
export const LEADERBOARD_BATCH = 1000;
export const LEADERBOARD_CAP = 20000;

export type Leaderboard = { standings: Standing[]; counted: number; total: number };

/** The standings of a tournament, read in batches of LEADERBOARD_BATCH games in the order of
 * their ids, over at most its first `cap` games; `counted` of `total` says how many
 * were counted. `progress` hears the count after each batch. */
export async function tournamentLeaderboard(
  file: string,
  tournament: number,
  progress?: (counted: number, total: number) => void,
  cap = LEADERBOARD_CAP,
): Promise<Leaderboard> {
  const totals = new Map<string, number>();
  let counted = 0;
  let total = 0;
  for (let page = 1; counted < cap; page++) {
    const batch = await queryGames(file, {
      tournament_id: tournament,
      options: { skipCount: page > 1, page, pageSize: LEADERBOARD_BATCH, sort: "id", direction: "asc" },
    });
    if (page === 1) total = batch.count ?? batch.data.length;
    addTournamentPoints(totals, batch.data.slice(0, cap - counted));
    counted += Math.min(batch.data.length, cap - counted);
    progress?.(counted, total);
    if (batch.data.length < LEADERBOARD_BATCH) break;
  }
  return { standings: standings(totals), counted, total };
}

// ---------------------------------------------------------------------------------------------
// Games as board tabs

/** A game row as the headers of a board tab's game. */
export function gameHeaders(game: NormalizedGame): GameHeaders {
  const headers: GameHeaders = {
    id: game.id,
    fen: game.fen ?? INITIAL_FEN,
    event: game.event ?? "",
    site: game.site ?? "",
    white: game.white ?? "?",
    black: game.black ?? "?",
    result: game.result ?? "*",
  };
  if (game.date) headers.date = game.date;
  if (game.round) headers.round = game.round;
  if (game.white_elo !== null && game.white_elo !== undefined) headers.white_elo = game.white_elo;
  if (game.black_elo !== null && game.black_elo !== undefined) headers.black_elo = game.black_elo;
  if (game.time_control) headers.time_control = game.time_control;
  if (game.eco) headers.eco = game.eco;
  return headers;
}

/** The name of a game's tab: White's and Black's names. */
export const gameTabName = (game: NormalizedGame) => `${game.white ?? "?"} - ${game.black ?? "?"}`;
