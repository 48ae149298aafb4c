// What one player's games say, from the core's per-game statistics: speed classes, the game
// filter of the accounts view, games per month or year, rating points over a range of dates,
// and the openings played with each colour. Dates are "YYYY.MM.DD" texts that may be partly
// unknown ("2024.03.??", "????.??.??"): such games count in every total, and each chart
// leaves out the games whose date it cannot place.
import type { GameOutcome, PlayerGameInfo, SiteStatsData, StatsData } from "../bindings";

export const WEBSITES = ["Chess.com", "Lichess"] as const;
export type Website = (typeof WEBSITES)[number];

/** The statistics' name of the website a game's stored site belongs to, else the site as stored. */
export function websiteOfSite(site: string): string {
  if (site === "Chess.com" || site === "Lichess") return site;
  try {
    const url = new URL(site);
    if (/(^|\.)chess\.com$/.test(url.hostname)) return "Chess.com";
    if (/(^|\.)lichess\.org$/.test(url.hostname)) return "Lichess";
  } catch {
    // A plain name.
  }
  return site;
}

export const CHESSCOM_SPEEDS = ["bullet", "blitz", "rapid", "daily"] as const;
export const OTHER_SPEEDS = ["ultra_bullet", "bullet", "blitz", "rapid", "classical", "correspondence"] as const;
export type SpeedClass = (typeof CHESSCOM_SPEEDS)[number] | (typeof OTHER_SPEEDS)[number];

/** The speed classes a website knows, fastest first. */
export const speedsOf = (website: string): readonly SpeedClass[] =>
  website === "Chess.com" ? CHESSCOM_SPEEDS : OTHER_SPEEDS;

/**
 * The speed class of a PGN time control ("base+increment" in seconds) on a website; null for a
 * text that gives no base time ("?", "", "40/7200"), which only "any speed" keeps.
 */
export function timeControlClass(website: string, timeControl: string): SpeedClass | null {
  const text = timeControl.trim();
  if (website === "Chess.com" && text.startsWith("1/")) return "daily";
  if (website !== "Chess.com" && text === "-") return "correspondence";
  const parts = /^(\d+)(?:\+(\d+))?$/.exec(text);
  if (!parts) return null;
  const base = Number(parts[1]);
  const increment = Number(parts[2] ?? 0);
  const estimate = base + 40 * increment;
  if (website === "Chess.com") return estimate < 180 ? "bullet" : estimate <= 500 ? "blitz" : "rapid";
  if (estimate < 30) return "ultra_bullet";
  if (estimate < 180) return "bullet";
  if (estimate < 480) return "blitz";
  if (estimate < 1500) return "rapid";
  return "classical";
}

export const ALL_WEBSITES = "All websites";
export const ALL_ACCOUNTS = "All accounts";
export const ANY_SPEED = "any";

/** The accounts view's choice of games; in database mode nothing is chosen and all games count. */
export type GameFilter = { website?: string; account?: string; speed?: SpeedClass | typeof ANY_SPEED | null };

/** The games that pass the filter, from every site and account of the answer. */
export function filteredGames(sites: readonly SiteStatsData[], filter: GameFilter = {}): StatsData[] {
  const { website, account, speed } = filter;
  const games: StatsData[] = [];
  for (const site of sites) {
    if (website && website !== ALL_WEBSITES && websiteOfSite(site.site) !== website) continue;
    if (account && account !== ALL_ACCOUNTS && site.player !== account) continue;
    if (!speed || speed === ANY_SPEED || !website || website === ALL_WEBSITES) {
      games.push(...site.data);
      continue;
    }
    for (const game of site.data) if (timeControlClass(website, game.time_control) === speed) games.push(game);
  }
  return games;
}

/** The speed a time-control choice starts at: "any" where it is offered, else "rapid". */
export const startSpeed = (anyOffered: boolean): SpeedClass | typeof ANY_SPEED => (anyOffered ? ANY_SPEED : "rapid");

/**
 * The filter after a website is chosen: every account of it; "All websites" drops the speed; a
 * speed the website lacks (or none) goes back to the start value.
 */
export function withWebsite(filter: GameFilter, website: string, anyOffered: boolean): GameFilter {
  if (website === ALL_WEBSITES) return { website, account: ALL_ACCOUNTS, speed: null };
  const speed = filter.speed;
  const kept = speed && (speed === ANY_SPEED ? anyOffered : speedsOf(website).includes(speed));
  return { website, account: ALL_ACCOUNTS, speed: kept ? speed : startSpeed(anyOffered) };
}

export type Totals = { games: number; won: number; drawn: number; lost: number };

const OUTCOME_FIELD: Record<GameOutcome, keyof Omit<Totals, "games">> = { Won: "won", Drawn: "drawn", Lost: "lost" };

export function totalsOf(games: readonly StatsData[]): Totals {
  const totals: Totals = { games: games.length, won: 0, drawn: 0, lost: 0 };
  for (const game of games) totals[OUTCOME_FIELD[game.result]]++;
  return totals;
}

export type ResultPart = { kind: "wins" | "draws" | "losses"; count: number; share: number; label: string | null };

/** The three parts of a result bar: their shares in percent and, above 15 %, a label. */
export function resultParts(won: number, drawn: number, lost: number): ResultPart[] {
  const total = won + drawn + lost;
  return (
    [
      ["wins", won],
      ["draws", drawn],
      ["losses", lost],
    ] as const
  ).map(([kind, count]) => {
    const share = total > 0 ? (count / total) * 100 : 0;
    return { kind, count, share, label: share > 15 ? `${share.toFixed(1)}%` : null };
  });
}

// ---- Games per month -------------------------------------------------------------------

/** "YYYY-MM" of a date whose year and month are known, else null. */
export function monthOf(date: string): string | null {
  const parts = /^(\d{4})\.(\d{2})/.exec(date);
  if (!parts) return null;
  const month = Number(parts[2]);
  return month >= 1 && month <= 12 ? `${parts[1]}-${parts[2]}` : null;
}

const nextMonth = (month: string) => {
  const year = Number(month.slice(0, 4));
  const m = Number(month.slice(5, 7));
  return m === 12
    ? `${String(year + 1).padStart(4, "0")}-01`
    : `${month.slice(0, 4)}-${String(m + 1).padStart(2, "0")}`;
};

export type Bar = { label: string; Games: number };

/** Games per month from the first month to the last, empty months included. */
export function monthlyCounts(games: readonly StatsData[]): Bar[] {
  const counts = new Map<string, number>();
  for (const game of games) {
    const month = monthOf(game.date);
    if (month) counts.set(month, (counts.get(month) ?? 0) + 1);
  }
  if (counts.size === 0) return [];
  const months = [...counts.keys()].sort();
  const bars: Bar[] = [];
  for (let month = months[0]; month <= months.at(-1)!; month = nextMonth(month))
    bars.push({ label: month, Games: counts.get(month) ?? 0 });
  return bars;
}

/** Above this many months and with no year chosen, the chart shows years. */
export const MONTHS_SHOWN_AS_MONTHS = 36;

/** The bars of the monthly chart: months, years, or the months of the chosen year. */
export function monthlyBars(months: readonly Bar[], year: number | null): Bar[] {
  if (year !== null) return months.filter((m) => Number(m.label.slice(0, 4)) === year);
  if (months.length <= MONTHS_SHOWN_AS_MONTHS) return [...months];
  const years: Bar[] = [];
  for (const month of months) {
    const label = month.label.slice(0, 4);
    if (years.at(-1)?.label === label) years.at(-1)!.Games += month.Games;
    else years.push({ label, Games: month.Games });
  }
  return years;
}

/** The year a bar stands for: the number its label starts with. */
export const yearOfBar = (label: string): number | null => {
  const year = parseInt(label, 10);
  return Number.isFinite(year) ? year : null;
};

// ---- Ratings over time -----------------------------------------------------------------

const DAY = 24 * 60 * 60 * 1000;

// Games share their dates: a player's 100,000 games fall on a few thousand days.
const instants = new Map<string, number | null>();

/** The instant (midnight UTC) of a fully known, real date, else null. */
export function dateInstant(date: string): number | null {
  let instant = instants.get(date);
  if (instant === undefined) instants.set(date, (instant = readDate(date)));
  return instant;
}

function readDate(date: string): number | null {
  const parts = /^(\d{4})\.(\d{2})\.(\d{2})$/.exec(date);
  if (!parts) return null;
  const [year, month, day] = [Number(parts[1]), Number(parts[2]), Number(parts[3])];
  const instant = Date.UTC(year, month - 1, day);
  const back = new Date(instant);
  return back.getUTCFullYear() === year && back.getUTCMonth() === month - 1 && back.getUTCDate() === day
    ? instant
    : null;
}

/** Today's local calendar day at midnight UTC. */
export function today(now = new Date()): number {
  return Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
}

/** The distinct dates of the games and today, ascending. */
export function ratingDates(games: readonly StatsData[], todayInstant: number): number[] {
  const dates = new Set<number>([todayInstant]);
  for (const game of games) {
    const instant = dateInstant(game.date);
    if (instant !== null) dates.add(instant);
  }
  return [...dates].sort((a, b) => a - b);
}

export const RATING_PRESETS = ["7d", "30d", "90d", "1y", "all"] as const;
export type RatingPreset = (typeof RATING_PRESETS)[number];
const PRESET_DAYS: Record<Exclude<RatingPreset, "all">, number> = { "7d": 7, "30d": 30, "90d": 90, "1y": 365 };

/** Indices into the dates: the first and the last date shown. */
export type DateRange = [number, number];

/** A preset's range: up to the last date, from the first date not before the preset's span. */
export function presetRange(dates: readonly number[], preset: RatingPreset): DateRange {
  const end = Math.max(0, dates.length - 1);
  if (preset === "all" || dates.length === 0) return [0, end];
  const from = dates[end] - PRESET_DAYS[preset] * DAY;
  const start = dates.findIndex((d) => d >= from);
  return [start < 0 ? end : start, end];
}

/**
 * The games of a range of dates. A game whose date is not fully known lies in no range but the
 * whole one: "all time" counts every game.
 */
export function gamesInRange(games: readonly StatsData[], dates: readonly number[], range: DateRange): StatsData[] {
  if (dates.length === 0) return [...games];
  const [start, end] = range;
  const whole = start <= 0 && end >= dates.length - 1;
  const [from, to] = [dates[start], dates[end]];
  return games.filter((game) => {
    const instant = dateInstant(game.date);
    return instant === null ? whole : instant >= from && instant <= to;
  });
}

export type RatingPoint = { date: number; rating: number };

/** Per date, the highest rating the player had that day; games without a rating give none. */
export function ratingPoints(games: readonly StatsData[]): RatingPoint[] {
  const best = new Map<number, number>();
  for (const game of games) {
    const instant = dateInstant(game.date);
    if (instant === null || !Number.isFinite(game.player_elo) || game.player_elo <= 0) continue;
    best.set(instant, Math.max(best.get(instant) ?? -Infinity, game.player_elo));
  }
  return [...best].sort((a, b) => a[0] - b[0]).map(([date, rating]) => ({ date, rating }));
}

/** The rating axis: the lowest rating down and the highest up to a multiple of 50. */
export function ratingDomain(points: readonly RatingPoint[]): [number, number] | null {
  if (points.length === 0) return null;
  const ratings = points.map((p) => p.rating);
  return [Math.floor(Math.min(...ratings) / 50) * 50, Math.ceil(Math.max(...ratings) / 50) * 50];
}

// ---- Openings --------------------------------------------------------------------------

export type OpeningRow = { name: string; games: number; won: number; draw: number; lost: number };

/** The openings played with each colour, most played first (then by name). */
export function openingsByColour(games: readonly StatsData[]): { white: OpeningRow[]; black: OpeningRow[] } {
  const tables = { white: new Map<string, OpeningRow>(), black: new Map<string, OpeningRow>() };
  for (const game of games) {
    const table = game.is_player_white ? tables.white : tables.black;
    let row = table.get(game.opening);
    if (!row) table.set(game.opening, (row = { name: game.opening, games: 0, won: 0, draw: 0, lost: 0 }));
    row.games++;
    if (game.result === "Won") row.won++;
    else if (game.result === "Drawn") row.draw++;
    else row.lost++;
  }
  const sorted = (table: Map<string, OpeningRow>) =>
    [...table.values()].sort((a, b) => b.games - a.games || a.name.localeCompare(b.name));
  return { white: sorted(tables.white), black: sorted(tables.black) };
}

// ---- Accounts --------------------------------------------------------------------------

/** What the statistics read of a stored account session (the setting "sessions"). */
export type SessionNames = {
  player?: string;
  lichess?: { username?: string };
  chessCom?: { username?: string };
};

const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

/** The names of a stored session, whatever else it holds; null for a record of another shape. */
export function sessionNames(session: unknown): SessionNames | null {
  if (!session || typeof session !== "object") return null;
  const s = session as Record<string, unknown>;
  const member = (key: string) => {
    const value = s[key];
    if (!value || typeof value !== "object") return undefined;
    return { username: text((value as Record<string, unknown>).username) };
  };
  return { player: text(s.player), lichess: member("lichess"), chessCom: member("chessCom") };
}

/** The person a session belongs to: its player, else its Lichess, else its Chess.com user name. */
export const personOf = (s: SessionNames): string | undefined =>
  s.player ?? s.lichess?.username ?? s.chessCom?.username;

/** The distinct persons of the stored sessions, in the sessions' order. */
export function peopleOf(sessions: readonly unknown[]): string[] {
  const people = new Set<string>();
  for (const session of sessions) {
    const names = sessionNames(session);
    const person = names && personOf(names);
    if (person) people.add(person);
  }
  return [...people];
}

/** The user names of a person's accounts on each website (a session is the person's when its
 * player or one of its user names is that name). */
export function accountsOf(sessions: readonly unknown[], person: string): Record<Website, string[]> {
  const accounts: Record<Website, string[]> = { "Chess.com": [], Lichess: [] };
  for (const session of sessions) {
    const s = sessionNames(session);
    if (!s) continue;
    if (s.player !== person && s.lichess?.username !== person && s.chessCom?.username !== person) continue;
    const add = (website: Website, name: string | undefined) => {
      if (name && !accounts[website].includes(name)) accounts[website].push(name);
    };
    add("Lichess", s.lichess?.username);
    add("Chess.com", s.chessCom?.username);
  }
  return accounts;
}

/** The websites on which a person has accounts, in the order offered. */
export const websitesOf = (accounts: Record<Website, string[]>): Website[] =>
  WEBSITES.filter((w) => accounts[w].length > 0);

export type { PlayerGameInfo };
