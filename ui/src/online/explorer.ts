// The online opening explorer: what was played from a position in all Lichess games (or one
// player's) and in masters' games, with sample games fetched from Lichess's game export.
import type { NormalizedGame, PositionStats } from "../bindings";
import { parsePgn } from "../chess/pgn";
import { mainlineLength } from "../chess/tree";
import { serviceUrl } from "../services";
import { okText, queryText, runCache } from "./cache";
import { fetchLichessGame } from "./lichess";

export const EXPLORER_SPEEDS = ["ultraBullet", "bullet", "blitz", "rapid", "classical", "correspondence"] as const;
export type ExplorerSpeed = (typeof EXPLORER_SPEEDS)[number];
/** Rating groups by their lower bound; 0 is shown as "400". */
export const EXPLORER_RATINGS = [0, 1000, 1200, 1400, 1600, 1800, 2000, 2200, 2500] as const;

/** Options of the search in all Lichess games. `since` and `until` are "YYYY-MM" texts. */
export type LichessGamesOptions = {
  variant?: string;
  speeds?: string[];
  ratings?: number[];
  since?: string | null;
  until?: string | null;
  moves?: number;
  topGames?: number;
  recentGames?: number;
  player?: string;
  color?: "white" | "black";
};

/** Options of the search in masters' games. `since` and `until` are texts starting with a year. */
export type MasterGamesOptions = Pick<LichessGamesOptions, "since" | "until" | "moves" | "topGames">;

export type ExplorerMove = { san: string; uci?: string; white: number; draws: number; black: number };
export type ExplorerGameRef = { id: string };
export type ExplorerAnswer = {
  moves: ExplorerMove[];
  topGames?: ExplorerGameRef[];
  recentGames?: ExplorerGameRef[];
};

/** What a position search shows: statistics per move and sample games. */
export type PositionResult = { stats: PositionStats[]; games: NormalizedGame[] };

const within = (value: unknown, low: number, high: number): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? Math.min(high, Math.max(low, Math.round(value))) : undefined;

/** "2024-03" (or a longer date text) as "2024-3"; anything else as nothing. */
export function monthParameter(value: string | null | undefined): string | undefined {
  const found = /^(\d{4})-(\d{1,2})/.exec(value ?? "");
  return found ? `${found[1]}-${Number(found[2])}` : undefined;
}

/** The year of a date text. */
export function yearParameter(value: string | null | undefined): string | undefined {
  return /^(\d{4})/.exec(value ?? "")?.[1];
}

type Parameters = [string, string | number | readonly (string | number)[]][];

function optional(parameters: Parameters, key: string, value: Parameters[number][1] | undefined) {
  if (value === undefined || (Array.isArray(value) && value.length === 0)) return;
  parameters.push([key, value]);
}

/** The address of a search in all Lichess games: "/player" when a player is set. */
export function lichessExplorerUrl(fen: string, options: LichessGamesOptions): string {
  const player = options.player?.trim() || undefined;
  const parameters: Parameters = [["fen", fen]];
  // The player search needs both; the options show White until another colour is chosen.
  if (player) parameters.push(["player", player], ["color", options.color ?? "white"]);
  optional(parameters, "variant", options.variant || undefined);
  optional(parameters, "speeds", options.speeds);
  optional(parameters, "ratings", options.ratings);
  optional(parameters, "since", monthParameter(options.since));
  optional(parameters, "until", monthParameter(options.until));
  optional(parameters, "moves", within(options.moves, 0, Number.MAX_SAFE_INTEGER));
  optional(parameters, "topGames", within(options.topGames, 0, 4));
  optional(parameters, "recentGames", within(options.recentGames, 0, 4));
  return `${serviceUrl("explorer")}/${player ? "player" : "lichess"}?${queryText(parameters)}`;
}

/** The address of a search in masters' games. */
export function masterExplorerUrl(fen: string, options: MasterGamesOptions): string {
  const parameters: Parameters = [["fen", fen]];
  optional(parameters, "since", yearParameter(options.since));
  optional(parameters, "until", yearParameter(options.until));
  optional(parameters, "moves", within(options.moves, 0, Number.MAX_SAFE_INTEGER));
  optional(parameters, "topGames", within(options.topGames, 0, 15));
  return `${serviceUrl("explorer")}/masters?${queryText(parameters)}`;
}

/** The last complete record of a text of JSON lines (a player's search sends one per update). */
export function lastJsonLine<T>(text: string): T {
  const lines = text.split("\n").filter((line) => line.trim() !== "");
  // The last line may have been cut off: then the one before it counts.
  for (const line of lines.reverse()) {
    try {
      return JSON.parse(line) as T;
    } catch {
      continue;
    }
  }
  throw new Error("The explorer sent no answer");
}

/** A sample game as a row of the games table; its id is its place in the list. */
async function sampleGame(ref: ExplorerGameRef, index: number): Promise<NormalizedGame | null> {
  try {
    const pgn = await fetchLichessGame(ref.id);
    const tree = await parsePgn(pgn);
    const h = tree.headers;
    return {
      id: index,
      fen: h.fen,
      event: h.event,
      event_id: 0,
      site: h.site,
      site_id: 0,
      date: h.date ?? null,
      time: null,
      round: h.round ?? null,
      white: h.white,
      white_id: 0,
      white_elo: h.white_elo ?? null,
      black: h.black,
      black_id: 0,
      black_elo: h.black_elo ?? null,
      result: h.result,
      time_control: h.time_control ?? null,
      eco: h.eco ?? null,
      ply_count: mainlineLength(tree.root),
      moves: pgn,
      puzzle_analysed: false,
    };
  } catch {
    // A game that cannot be fetched or read is left out.
    return null;
  }
}

/** The statistics and sample games (top games, else recent ones) of an explorer answer. */
export async function explorerResult(answer: ExplorerAnswer): Promise<PositionResult> {
  const stats = (answer.moves ?? []).map((m) => ({ move: m.san, white: m.white, draw: m.draws, black: m.black }));
  const refs = answer.topGames?.length ? answer.topGames : (answer.recentGames ?? []);
  const games = (await Promise.all(refs.map(sampleGame))).filter((g): g is NormalizedGame => g !== null);
  return { stats, games };
}

const answers = runCache<PositionResult>();

async function explorerSearch(url: string, jsonLines: boolean): Promise<PositionResult> {
  return answers(url, async () => {
    const text = await okText(await fetch(url));
    return explorerResult(jsonLines ? lastJsonLine<ExplorerAnswer>(text) : (JSON.parse(text) as ExplorerAnswer));
  });
}

/** What was played from `fen` in all Lichess games, or in one player's; cached per query. */
export function searchLichessGames(fen: string, options: LichessGamesOptions): Promise<PositionResult> {
  const url = lichessExplorerUrl(fen, options);
  return explorerSearch(url, new URL(url).pathname.endsWith("/player"));
}

/** What was played from `fen` in masters' games; cached per query. */
export function searchMasterGames(fen: string, options: MasterGamesOptions): Promise<PositionResult> {
  return explorerSearch(masterExplorerUrl(fen, options), false);
}
