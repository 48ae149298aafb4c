// The Lichess client: account records, an account's games as a PGN file (downloaded by the
// core), and single games by id. A token goes only into the Authorization header of requests
// to the Lichess API; no address, log line or notice carries it.
import { notifications } from "@mantine/notifications";
import { commands, type Result } from "../bindings";
import { serviceUrl } from "../services";
import { logError } from "../utils/log";
import { isRecord } from "../state/validators";
import { accountFilePath, downloadIdOf, hostOf, USERNAME_RULE, validUsername } from "./names";

export const LICHESS_SPEEDS = ["ultraBullet", "bullet", "blitz", "rapid", "classical", "correspondence"] as const;
export type LichessSpeed = (typeof LICHESS_SPEEDS)[number];
export type LichessPerf = { games: number; rating: number; prog: number };
/** The fields of a Lichess account record that the interface reads. */
export type LichessAccount = { id: string; username: string; perfs: Partial<Record<LichessSpeed, LichessPerf>> };

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The account fields of an answer, or the list of what is wrong with it. */
export function readLichessAccount(body: unknown): { account: LichessAccount } | { errors: string[] } {
  if (!isRecord(body)) return { errors: ["the answer is not an object"] };
  const errors: string[] = [];
  if (typeof body.id !== "string" || body.id === "") errors.push("id: expected a text");
  if (typeof body.username !== "string" || !validUsername(body.username)) errors.push("username: expected a user name");
  const perfs: LichessAccount["perfs"] = {};
  if (!isRecord(body.perfs)) errors.push("perfs: expected an object");
  else
    for (const speed of LICHESS_SPEEDS) {
      const perf = body.perfs[speed];
      if (perf === undefined) continue;
      if (!isRecord(perf) || !isNumber(perf.games) || !isNumber(perf.rating))
        errors.push(`perfs.${speed}: expected numeric games and rating`);
      else if (perf.prog !== undefined && !isNumber(perf.prog)) errors.push(`perfs.${speed}.prog: expected a number`);
      else perfs[speed] = { games: perf.games, rating: perf.rating, prog: isNumber(perf.prog) ? perf.prog : 0 };
    }
  if (errors.length > 0) return { errors };
  return { account: { id: body.id as string, username: body.username as string, perfs } };
}

/** The Lichess API's root ("/api" of the site). */
export const lichessApi = () => `${serviceUrl("lichess")}/api`;

function accountNotice(message: string) {
  notifications.show({ title: "Failed to fetch Lichess account", message, color: "red" });
}

/**
 * The account record: with a token the signed-in account ("/account"), else the public record of
 * the user name. A failure is logged and shown, and gives null.
 */
export async function fetchLichessAccount({
  token,
  username,
}: {
  token?: string | null;
  username: string;
}): Promise<LichessAccount | null> {
  const host = hostOf(serviceUrl("lichess"));
  if (!token && !validUsername(username)) {
    accountNotice(`Could not find account ${JSON.stringify(username)} on ${host}: ${USERNAME_RULE}`);
    return null;
  }
  const url = token ? `${lichessApi()}/account` : `${lichessApi()}/user/${encodeURIComponent(username)}`;
  let response: Response;
  try {
    response = await fetch(url, token ? { headers: { Authorization: `Bearer ${token}` } } : undefined);
  } catch (e) {
    logError(`Failed to fetch Lichess account: ${e instanceof Error ? e.message : String(e)} ${url}`);
    accountNotice(`Could not find account ${JSON.stringify(username)} on ${host}`);
    return null;
  }
  if (!response.ok) {
    logError(`Failed to fetch Lichess account: ${response.status} ${url}`);
    accountNotice(`Could not find account ${JSON.stringify(username)} on ${host}`);
    return null;
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  const read = readLichessAccount(body);
  if ("errors" in read) {
    logError(`Invalid response for Lichess account: ${response.status} ${url}\n${read.errors.join("\n")}`);
    accountNotice(`Invalid response for ${JSON.stringify(username)} on ${host}`);
    return null;
  }
  return read.account;
}

/** The address of a user's rated games, optionally from `since` to `until` (milliseconds). */
export function lichessGamesUrl(username: string, since?: number | null, until?: number | null): string {
  let url =
    `${lichessApi()}/games/user/${encodeURIComponent(username)}` + `?perfType=${LICHESS_SPEEDS.join(",")}&rated=true`;
  if (since !== undefined && since !== null) url += `&since=${Math.floor(since)}`;
  if (until !== undefined && until !== null) url += `&until=${Math.floor(until)}`;
  return url;
}

/**
 * Downloads a user's games into the account's PGN file (the core's download, progress under
 * "lichess_" + user name). The result tells whether the games are in place; the caller sends the
 * final progress event once it has imported them.
 */
export async function downloadLichessGames(
  username: string,
  since: number | null | undefined,
  expected: number,
  token: string | null | undefined,
  until?: number | null,
): Promise<Result<null, string>> {
  if (!validUsername(username)) return { status: "error", error: USERNAME_RULE };
  const path = await accountFilePath(username, "lichess", ".pgn");
  return commands.downloadFile(
    downloadIdOf("lichess", username),
    lichessGamesUrl(username, since, until),
    path,
    token || null,
    false,
    expected > 0 ? Math.min(1500 * expected, 0xffffffff) : null,
  );
}

/** A Lichess game id: 8 letters or digits. */
export const LICHESS_GAME_ID = /^[A-Za-z0-9]{8}$/;

/** The PGN text of a Lichess game by its id (an id's first 8 characters). */
export async function fetchLichessGame(id: string): Promise<string> {
  const gameId = id.slice(0, 8);
  if (!LICHESS_GAME_ID.test(gameId)) throw new Error(`Not a lichess game id: ${JSON.stringify(id)}`);
  const response = await fetch(`${serviceUrl("lichess")}/game/export/${gameId}`);
  if (!response.ok) throw new Error(`Failed to load lichess game ${id} - ${response.statusText || response.status}`);
  return response.text();
}
