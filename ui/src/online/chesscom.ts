// The Chess.com client: a player's statistics, an account's games archive by archive into its
// PGN file (with the same "download-progress" events as the core's downloads), and single games
// by link, whose moves come in the web site's two-character code.
import { notifications } from "@mantine/notifications";
import { Chess } from "chessops/chess";
import { makeSanAndPlay } from "chessops/san";
import type { NormalMove, Role, SquareName } from "chessops/types";
import { parseSquare } from "chessops/util";
import { commands, events } from "../bindings";
import { tagLine } from "../chess/pgn";
import { serviceUrl } from "../services";
import { isRecord } from "../state/validators";
import { logError, logInfo, logWarn } from "../utils/log";
import { unwrapResult } from "../utils/unwrap";
import { accountFilePath, downloadIdOf, hostOf, USERNAME_RULE, validUsername } from "./names";

export const CHESSCOM_STATS = ["chess_daily", "chess_rapid", "chess_blitz", "chess_bullet"] as const;
export type ChessComStatKey = (typeof CHESSCOM_STATS)[number];
export type ChessComStat = {
  last: { rating: number; date: number; rd?: number };
  record: { win: number; loss: number; draw: number };
};
export type ChessComStats = Partial<Record<ChessComStatKey, ChessComStat>>;
export type ArchiveGame = { url: string; pgn?: string | null; end_time: number };

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The statistics of an answer (the four speeds; other members are not read), or what is wrong. */
export function readChessComStats(body: unknown): { stats: ChessComStats } | { errors: string[] } {
  if (!isRecord(body)) return { errors: ["the answer is not an object"] };
  const stats: ChessComStats = {};
  const errors: string[] = [];
  for (const key of CHESSCOM_STATS) {
    const stat = body[key];
    if (stat === undefined) continue;
    const last = isRecord(stat) ? stat.last : undefined;
    const record = isRecord(stat) ? stat.record : undefined;
    if (
      !isRecord(last) ||
      !isNumber(last.rating) ||
      !isNumber(last.date) ||
      (last.rd !== undefined && !isNumber(last.rd))
    )
      errors.push(`${key}.last: expected numeric rating and date`);
    else if (!isRecord(record) || !isNumber(record.win) || !isNumber(record.loss) || !isNumber(record.draw))
      errors.push(`${key}.record: expected numeric win, loss and draw`);
    else
      stats[key] = {
        last: { rating: last.rating, date: last.date, ...(isNumber(last.rd) ? { rd: last.rd } : {}) },
        record: { win: record.win, loss: record.loss, draw: record.draw },
      };
  }
  return errors.length > 0 ? { errors } : { stats };
}

/** The games of an archive answer, or what is wrong with it. */
export function readArchive(body: unknown): { games: ArchiveGame[] } | { errors: string[] } {
  if (!isRecord(body) || !Array.isArray(body.games)) return { errors: ["games: expected a list"] };
  const errors: string[] = [];
  const games: ArchiveGame[] = [];
  body.games.forEach((game: unknown, i) => {
    if (!isRecord(game) || typeof game.url !== "string" || !isNumber(game.end_time))
      errors.push(`games[${i}]: expected a url and an end_time`);
    else if (game.pgn !== undefined && game.pgn !== null && typeof game.pgn !== "string")
      errors.push(`games[${i}].pgn: expected a text`);
    else games.push({ url: game.url, pgn: game.pgn as string | null | undefined, end_time: game.end_time });
  });
  return errors.length > 0 ? { errors } : { games };
}

export const chessComApi = () => serviceUrl("chesscom");
const host = () => hostOf(chessComApi());
const red = (title: string, message: string) => notifications.show({ title, message, color: "red" });
const describe = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function bodyOf(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return undefined;
  }
}

/** A player's statistics; a failure is logged and shown, and gives null. */
export async function fetchChessComStats(username: string): Promise<ChessComStats | null> {
  const title = "Failed to fetch Chess.com account";
  const missing = `Could not find account ${JSON.stringify(username)} on ${host()}`;
  if (!validUsername(username)) {
    red(title, `${missing}: ${USERNAME_RULE}`);
    return null;
  }
  const url = `${chessComApi()}/pub/player/${encodeURIComponent(username.toLowerCase())}/stats`;
  let response: Response;
  try {
    response = await fetch(url);
  } catch (e) {
    logError(`Failed to fetch Chess.com account: ${describe(e)} ${url}`);
    red(title, missing);
    return null;
  }
  if (!response.ok) {
    logError(`Failed to fetch Chess.com account: ${response.status} ${url}`);
    red(title, missing);
    return null;
  }
  const read = readChessComStats(await bodyOf(response));
  if ("errors" in read) {
    logError(`Invalid response for Chess.com account: ${response.status} ${url}\n${read.errors.join("\n")}`);
    red(title, `Invalid response for ${JSON.stringify(username)} on ${host()}`);
    return null;
  }
  return read.stats;
}

/** The addresses of a player's monthly archives; raises on a failure. */
export async function fetchChessComArchives(username: string): Promise<{ archives: string[] }> {
  if (!validUsername(username)) throw new Error(USERNAME_RULE);
  const url = `${chessComApi()}/pub/player/${encodeURIComponent(username)}/games/archives`;
  const response = await fetch(url);
  if (!response.ok)
    throw new Error(`Failed to fetch Chess.com archives for ${JSON.stringify(username)}: ${response.status}`);
  const body = await bodyOf(response);
  if (!isRecord(body) || !Array.isArray(body.archives) || !body.archives.every((a) => typeof a === "string"))
    throw new Error(`Invalid archives response for ${JSON.stringify(username)} on Chess.com`);
  return { archives: body.archives as string[] };
}

/** "YYYY-MM" of an instant, in UTC (the archives' months). */
const monthOfInstant = (ms: number) => new Date(ms).toISOString().slice(0, 7);

/**
 * The archives to fetch: those under the API's address whose last two parts are a year and a
 * month, from the month of `since` to the month of `until` (milliseconds; none: no bound).
 */
export function selectArchives(archives: readonly string[], since?: number | null, until?: number | null): string[] {
  const base = `${chessComApi()}/`;
  const from = since === undefined || since === null ? null : monthOfInstant(since);
  const to = until === undefined || until === null ? null : monthOfInstant(until);
  return archives.filter((address) => {
    if (!address.startsWith(base)) {
      logWarn(`Skipped a Chess.com archive outside ${chessComApi()}`);
      return false;
    }
    const parts = /\/(\d{4})\/(\d{2})$/.exec(address);
    if (!parts || Number(parts[2]) < 1 || Number(parts[2]) > 12) return false;
    const month = `${parts[1]}-${parts[2]}`;
    return (from === null || month >= from) && (to === null || month <= to);
  });
}

/** The games of an archive that ended from `since` to `until` (whole seconds) and have a PGN text. */
export function selectGames(games: readonly ArchiveGame[], since?: number | null, until?: number | null) {
  const from = since === undefined || since === null ? null : Math.floor(since / 1000);
  const to = until === undefined || until === null ? null : Math.floor(until / 1000);
  return games.filter(
    (game) =>
      typeof game.pgn === "string" &&
      game.pgn !== "" &&
      (from === null || game.end_time >= from) &&
      (to === null || game.end_time <= to),
  );
}

/** The progress after archive `done` of `count`: whole percent within 0..100. */
export function archiveProgress(done: number, count: number): number {
  if (count <= 0) return 0;
  if (done >= count) return 100;
  return Math.min(100, Math.max(0, Math.round((done / count) * 100)));
}

/**
 * Downloads a player's games into the account's PGN file, archive by archive, sending
 * "download-progress" under "chesscom_" + user name. Raises on the first failure; the games
 * written so far stay in the file.
 */
export async function downloadChessComGames(username: string, since?: number | null, until?: number | null) {
  const id = downloadIdOf("chesscom", username);
  const { archives } = await fetchChessComArchives(username);
  const path = await accountFilePath(username, "chesscom", ".pgn");
  logInfo(`Found ${archives.length} archives for ${username}`);
  unwrapResult(await commands.writeTextFile(path, "", false));
  const taken = selectArchives(archives, since, until);
  let written = 0;
  for (let l = 0; l < taken.length; l++) {
    const url = taken[l];
    logInfo(`Fetching games for ${username} from ${url}`);
    const response = await fetch(url);
    if (!response.ok) {
      logError(`Failed to fetch Chess.com archive: ${response.status} ${url}`);
      throw new Error(`Failed to fetch Chess.com games from archive: ${response.status}`);
    }
    const read = readArchive(await bodyOf(response));
    if ("errors" in read) {
      logError(`Failed to parse Chess.com games: ${response.status} ${url}`);
      throw new Error(
        `Invalid game data from Chess.com for ${JSON.stringify(username)} (archive ${l + 1}/${taken.length})`,
      );
    }
    const games = selectGames(read.games, since, until).map((game) => setSiteHeader(game.pgn!, game.url));
    if (games.length > 0) {
      const text = (written > 0 ? "\n\n" : "") + games.join("\n\n");
      unwrapResult(await commands.writeTextFile(path, text, true));
      written += games.length;
    }
    if (l + 1 < taken.length)
      await events.downloadProgress.emit({ id, progress: archiveProgress(l + 1, taken.length), finished: false });
  }
  await events.downloadProgress.emit({ id, progress: 100, finished: true });
}

const SITE_LINE = /^\[Site\s*"(?:[^"\\]|\\.)*"\]\s*$/;

/** The PGN text with `url` as its Site tag: in place of a Site line, else after the first tag line. */
export function setSiteHeader(pgn: string, url: string): string {
  if (pgn === "") return pgn;
  const tag = tagLine("Site", url);
  const lines = pgn.split("\n");
  const site = lines.findIndex((line) => SITE_LINE.test(line));
  if (site >= 0) {
    lines[site] = tag;
    return lines.join("\n");
  }
  const first = lines.findIndex((line) => line.startsWith("["));
  if (first >= 0) {
    lines.splice(first + 1, 0, tag);
    return lines.join("\n");
  }
  return `${tag}\n${pgn}`;
}

const MOVE_ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!?{~}(^)[_]@#$,./&-*++=";
const PROMOTIONS = "qnrbkp";
const ROLES: Record<string, Role> = { q: "queen", n: "knight", r: "rook", b: "bishop", k: "king", p: "pawn" };
const squareName = (k: number) => `${"abcdefgh"[k % 8]}${Math.floor(k / 8) + 1}` as SquareName;

export type ChessComMove = { from: SquareName; to: SquareName; promotion?: Role };

/** A move in the web site's two-character code; null for characters outside its alphabet or a
 * target off the board. */
export function decodeChessComMove(pair: string): ChessComMove | null {
  if (pair.length !== 2) return null;
  const i = MOVE_ALPHABET.indexOf(pair[0]);
  const o = MOVE_ALPHABET.indexOf(pair[1]);
  if (i < 0 || o < 0 || i > 63) return null;
  if (o <= 63) return { from: squareName(i), to: squareName(o) };
  const piece = PROMOTIONS[Math.floor((o - 64) / 3)];
  if (!piece) return null;
  const target = i + (i < 16 ? -8 : 8) + ((o - 1) % 3) - 1;
  if (target < 0 || target > 63 || Math.abs((target % 8) - (i % 8)) > 1) return null;
  return { from: squareName(i), to: squareName(target), promotion: ROLES[piece] };
}

/** The game of a link: "live" or "daily" and its number, or null when the link names none. */
export function chessComGameOfLink(link: string): { kind: "live" | "daily"; number: string } | null {
  const found = /\/game\/(live|daily)\/(\d+)(?=$|[/?#])/.exec(link);
  return found ? { kind: found[1] as "live" | "daily", number: found[2] } : null;
}

/** The PGN text of a game record, or what is wrong with it. */
export function chessComGamePgn(body: unknown): { pgn: string } | { errors: string[] } {
  const game = isRecord(body) && isRecord(body.game) ? body.game : body;
  if (!isRecord(game) || typeof game.moveList !== "string") return { errors: ["moveList: expected a text"] };
  const headers = game.pgnHeaders ?? {};
  if (!isRecord(headers)) return { errors: ["pgnHeaders: expected an object"] };
  const lines: string[] = [];
  for (const [tag, value] of Object.entries(headers)) {
    if (!/^[A-Za-z0-9_]+$/.test(tag)) return { errors: [`pgnHeaders: ${JSON.stringify(tag)} is not a tag name`] };
    if (typeof value !== "string" && !isNumber(value)) return { errors: [`pgnHeaders.${tag}: expected a text`] };
    lines.push(tagLine(tag, String(value)));
  }
  if (game.moveList === "") return { pgn: "" };
  if (game.moveList.length % 2 !== 0) return { errors: ["moveList: an odd number of characters"] };
  const pos = Chess.default();
  const moves: string[] = [];
  for (let k = 0; k < game.moveList.length; k += 2) {
    const pair = game.moveList.slice(k, k + 2);
    const decoded = decodeChessComMove(pair);
    const move: NormalMove | undefined = decoded
      ? { from: parseSquare(decoded.from)!, to: parseSquare(decoded.to)!, promotion: decoded.promotion }
      : undefined;
    if (!move || !pos.isLegal(move)) return { errors: [`moveList: ${JSON.stringify(pair)} is not a legal move`] };
    const san = makeSanAndPlay(pos, move);
    moves.push(k % 4 === 0 ? `${k / 4 + 1}. ${san}` : san);
  }
  const result =
    typeof headers.Result === "string" && /^(1-0|0-1|1\/2-1\/2|\*)$/.test(headers.Result) ? headers.Result : "*";
  return { pgn: `${lines.join("\n")}${lines.length ? "\n\n" : ""}${moves.join(" ")} ${result}\n` };
}

/**
 * The PGN text of a game by its link; the empty text when the link names no game; null after a
 * failure, which is logged and shown.
 */
export async function fetchChessComGame(link: string): Promise<string | null> {
  const game = chessComGameOfLink(link);
  if (!game) return "";
  const url = `${serviceUrl("chesscomSite")}/callback/${game.kind}/game/${game.number}`;
  const title = "Failed to fetch Chess.com game";
  const siteHost = hostOf(serviceUrl("chesscomSite"));
  let response: Response;
  try {
    response = await fetch(url);
  } catch (e) {
    logError(`Failed to fetch Chess.com game: ${describe(e)} ${url}`);
    red(title, `Could not find game ${JSON.stringify(link)} on ${siteHost}`);
    return null;
  }
  if (!response.ok) {
    logError(`Failed to fetch Chess.com game: ${response.status} ${url}`);
    red(title, `Could not find game ${JSON.stringify(link)} on ${siteHost}`);
    return null;
  }
  const read = chessComGamePgn(await bodyOf(response));
  if ("errors" in read) {
    logError(`Invalid response for Chess.com game: ${response.status} ${url}\n${read.errors.join("\n")}`);
    red(title, `Invalid response for ${JSON.stringify(link)} on ${siteHost}`);
    return null;
  }
  return read.pgn;
}
