// The names an online account gives: its user name, which becomes a URL part and a file name
// and so is checked wherever it is used, its files in the "db" folder, its database title and
// the id of its download.
import { safeFileName } from "../utils/safeFileName";
import { resolveFolder } from "../utils/shell";

export const ACCOUNT_KINDS = ["lichess", "chesscom"] as const;
export type AccountKind = (typeof ACCOUNT_KINDS)[number];

export const USERNAME_RULE = 'A user name holds only letters, digits, "_" and "-"';

/** A user name of either service: letters, digits, "_" and "-". */
export const validUsername = (name: unknown): name is string =>
  typeof name === "string" && /^[A-Za-z0-9_-]{1,50}$/.test(name);

/** The id of an account's download in "download-progress": "lichess_" or "chesscom_" + user name. */
export const downloadIdOf = (kind: AccountKind, username: string) => `${kind}_${username}`;

/** The file name of an account's PGN file (".pgn") or database (".db3"). */
export const accountFileName = (username: string, kind: AccountKind, extension: ".pgn" | ".db3") =>
  `${username}_${kind}${extension}`;

/** The title of an account's database. */
export const accountTitle = (username: string, kind: AccountKind) =>
  `${username} ${kind === "lichess" ? "Lichess" : "Chess.com"}`;

/** The path of an account's file in the "db" folder; a name that is not a user name is refused. */
export async function accountFilePath(username: string, kind: AccountKind, extension: ".pgn" | ".db3") {
  if (!validUsername(username)) throw new Error(USERNAME_RULE);
  const checked = safeFileName(accountFileName(username, kind, extension), await resolveFolder("AppData", "db"));
  if (!checked.ok) throw new Error(checked.error);
  return checked.path;
}

/** The host name of a service address, for notices. */
export function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}
