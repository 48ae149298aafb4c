// The stored online accounts (the setting "sessions"): their record, the groups by person the
// accounts page shows, and the figures of an account card.
import type { ChessComStats } from "../online/chesscom";
import { readChessComStats } from "../online/chesscom";
import { type LichessAccount, LICHESS_SPEEDS, readLichessAccount } from "../online/lichess";
import { validUsername } from "../online/names";
import { isRecord } from "./validators";

export type LichessSession = {
  lichess: {
    username: string;
    account: LichessAccount;
    /** Written by earlier versions; moved into the key store when read. */
    accessToken?: string;
  };
  player?: string;
  updatedAt: number;
};
export type ChessComSession = {
  chessCom: { username: string; stats: ChessComStats };
  player?: string;
  updatedAt: number;
};
export type AccountSession = LichessSession | ChessComSession;

export const isLichess = (s: AccountSession): s is LichessSession => "lichess" in s;

/** A stored session; one of another shape, or whose user name is not one, is undefined. */
export function validAccountSession(v: unknown): AccountSession | undefined {
  if (!isRecord(v)) return undefined;
  const player = typeof v.player === "string" && v.player !== "" ? v.player : undefined;
  const updatedAt = typeof v.updatedAt === "number" && Number.isFinite(v.updatedAt) ? v.updatedAt : 0;
  const common = { ...(player ? { player } : {}), updatedAt };
  if (isRecord(v.lichess)) {
    const { username, account, accessToken } = v.lichess;
    const read = readLichessAccount(account);
    if (!validUsername(username) || "errors" in read) return undefined;
    const legacy = typeof accessToken === "string" && accessToken !== "" ? { accessToken } : {};
    return { lichess: { username, account: read.account, ...legacy }, ...common };
  }
  if (isRecord(v.chessCom)) {
    const { username, stats } = v.chessCom;
    const read = readChessComStats(stats);
    if (!validUsername(username) || "errors" in read) return undefined;
    return { chessCom: { username, stats: read.stats }, ...common };
  }
  return undefined;
}

/** The person of a session: its player, else its Lichess, else its Chess.com user name. */
export const personOfSession = (s: AccountSession): string =>
  s.player || (isLichess(s) ? s.lichess.username : s.chessCom.username);

export type AccountGroup = { name: string; sessions: AccountSession[] };

/** The sessions grouped by person, in the order the persons first appear. */
export function groupSessions(sessions: readonly AccountSession[]): AccountGroup[] {
  const groups = new Map<string, AccountSession[]>();
  for (const session of sessions) {
    const name = personOfSession(session);
    groups.set(name, [...(groups.get(name) ?? []), session]);
  }
  return [...groups].map(([name, members]) => ({ name, sessions: members }));
}

/** Every session of the group `name` gets the player `player`. */
export function renameGroup(sessions: readonly AccountSession[], name: string, player: string): AccountSession[] {
  const next = player.trim();
  if (next === "") return [...sessions];
  return sessions.map((s) => (personOfSession(s) === name ? { ...s, player: next } : s));
}

/** The Lichess account ids of some sessions. */
export const lichessIds = (sessions: readonly AccountSession[]) =>
  sessions.filter(isLichess).map((s) => s.lichess.account.id);

/**
 * Removes the sessions shown in the group `name`, and only those; gives the kept sessions and
 * the Lichess account ids whose tokens go with them.
 */
export function removeGroup(sessions: readonly AccountSession[], name: string) {
  const kept = sessions.filter((s) => personOfSession(s) !== name);
  const left = new Set(lichessIds(kept));
  return {
    kept,
    tokens: [...new Set(lichessIds(sessions.filter((s) => personOfSession(s) === name)))].filter((id) => !left.has(id)),
  };
}

/** Removes one account: every session of that Lichess id, or of that Chess.com user name. */
export function removeAccount(sessions: readonly AccountSession[], session: AccountSession): AccountSession[] {
  if (isLichess(session)) {
    const id = session.lichess.account.id;
    return sessions.filter((s) => !isLichess(s) || s.lichess.account.id !== id);
  }
  const name = session.chessCom.username.toLowerCase();
  return sessions.filter((s) => isLichess(s) || s.chessCom.username.toLowerCase() !== name);
}

/** A new session in place of the stored ones of the same account. */
export function withSession(sessions: readonly AccountSession[], session: AccountSession): AccountSession[] {
  const same = (s: AccountSession) =>
    isLichess(session)
      ? isLichess(s) &&
        (s.lichess.username.toLowerCase() === session.lichess.username.toLowerCase() ||
          s.lichess.account.id === session.lichess.account.id)
      : !isLichess(s) && s.chessCom.username.toLowerCase() === session.chessCom.username.toLowerCase();
  return [...sessions.filter((s) => !same(s)), session];
}

/** The games an account has played on its service. */
export function serviceTotal(session: AccountSession): number {
  if (isLichess(session)) {
    const perfs = session.lichess.account.perfs;
    return LICHESS_SPEEDS.reduce((sum, speed) => sum + (perfs[speed]?.games ?? 0), 0);
  }
  return Object.values(session.chessCom.stats).reduce(
    (sum, stat) => sum + (stat ? stat.record.win + stat.record.loss + stat.record.draw : 0),
    0,
  );
}

/** The Games figure: the service's total when it has one, else the database's count. */
export const gamesFigure = (total: number, stored: number) => (total > 0 ? total : stored);

/** The Downloaded figure: the database's share of the Games figure, with two decimals. */
export const downloadedPercent = (stored: number, figure: number) =>
  figure > 0 ? ((stored / figure) * 100).toFixed(2) : "0.00";

export type StatBox = { label: string; value: number; diff: number };

/** The ratings a card shows. */
export function statBoxes(session: AccountSession): StatBox[] {
  if (isLichess(session)) {
    const perfs = session.lichess.account.perfs;
    return (["bullet", "blitz", "rapid", "classical"] as const).flatMap((speed) => {
      const perf = perfs[speed];
      return perf ? [{ label: speed, value: perf.rating, diff: perf.prog }] : [];
    });
  }
  const stats = session.chessCom.stats;
  return (
    [
      ["chess_bullet", "Bullet"],
      ["chess_blitz", "Blitz"],
      ["chess_rapid", "Rapid"],
      ["chess_daily", "Daily"],
    ] as const
  ).flatMap(([key, label]) => {
    const stat = stats[key];
    return stat ? [{ label, value: stat.last.rating, diff: 0 }] : [];
  });
}
