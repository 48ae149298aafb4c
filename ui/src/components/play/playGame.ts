// A game between two players, each a human at the board or a local engine: the set-up, the
// start (sides, headers, name), the clocks on measured time, flag fall, and which engine
// answer may be played.
import type { BestMovesPayload, EngineOption, GoMode } from "../../bindings";
import type { Color, GameHeaders, Outcome } from "../../chess/tree";
import { positionOf } from "../../chess/tree";
import { optionsAsText } from "../../state/engineRecords";
import type { EngineRecord, LocalEngine } from "../../state/records";

import type { TimeUnit } from "../engines/SearchLimitChooser";

/** Base and increment in milliseconds. */
export type TimeControl = { seconds: number; increment: number };
export const DEFAULT_TIME_CONTROL: TimeControl = { seconds: 180_000, increment: 2_000 };
/** The search limit of an engine player without a clock; never "Infinite". */
export const DEFAULT_ENGINE_GO: GoMode = { t: "Depth", c: 24 };

export type PlayerSetup = {
  type: "human" | "engine";
  name: string;
  engine: LocalEngine | null;
  go: GoMode;
  /** Absent: no clock. */
  timeControl?: TimeControl;
  timeUnit: TimeUnit;
  incrementUnit: TimeUnit;
};

export const defaultPlayer = (): PlayerSetup => ({
  type: "human",
  name: "Player",
  engine: null,
  go: DEFAULT_ENGINE_GO,
  timeControl: DEFAULT_TIME_CONTROL,
  timeUnit: "m",
  incrementUnit: "s",
});

export const PLAY_STATES = ["settingUp", "playing", "gameOver"] as const;
export type PlayState = (typeof PLAY_STATES)[number];
export const SIDE_CHOICES = ["white", "black", "random"] as const;
export type SideChoice = (typeof SIDE_CHOICES)[number];
export type Players = Record<Color, PlayerSetup>;

export const nextSideChoice = (choice: SideChoice): SideChoice =>
  SIDE_CHOICES[(SIDE_CHOICES.indexOf(choice) + 1) % SIDE_CHOICES.length];

/** White and Black from the two columns; "random" draws once. */
export function chooseSides(choice: SideChoice, left: PlayerSetup, right: PlayerSetup, random = Math.random): Players {
  const leftIsWhite = choice === "white" || (choice === "random" && random() < 0.5);
  return leftIsWhite ? { white: left, black: right } : { white: right, black: left };
}

export const playerName = (player: PlayerSetup) => (player.type === "human" ? player.name : player.engine?.name) || "?";

/** "180+2": base in seconds, and the increment in seconds when there is one. */
export function timeControlText({ seconds, increment }: TimeControl): string {
  const base = `${seconds / 1000}`;
  return increment === 0 ? base : `${base}+${increment / 1000}`;
}

/** The headers of a game starting now; the moves already in the tree stay. */
export function startHeaders(headers: GameHeaders, rootFen: string, players: Players, sameTime: boolean): GameHeaders {
  const next: GameHeaders = { ...headers, white: playerName(players.white), black: playerName(players.black) };
  next.fen = rootFen;
  next.result = "*";
  delete next.time_control;
  delete next.white_time_control;
  delete next.black_time_control;
  const white = players.white.timeControl;
  const black = players.black.timeControl;
  if (sameTime && white) next.time_control = timeControlText(white);
  else {
    if (white) next.white_time_control = timeControlText(white);
    if (black) next.black_time_control = timeControlText(black);
  }
  return next;
}

export const tabName = (players: Players) => `${playerName(players.white)} vs. ${playerName(players.black)}`;

/** The clocks: remaining milliseconds per side (null without clock) as of `since`, a
 * monotonic instant from which the running side's time is being spent. */
export type Clocks = { white: number | null; black: number | null; running: Color | null; since: number };

export function startClocks(players: Players, turn: Color, now: number): Clocks {
  return {
    white: players.white.timeControl?.seconds ?? null,
    black: players.black.timeControl?.seconds ?? null,
    running: turn,
    since: now,
  };
}

/** A side's time left at `now`: what it had, less what it spent since its clock started. */
export function remaining(clocks: Clocks, color: Color, now: number): number | null {
  const left = clocks[color];
  if (left === null || clocks.running !== color) return left;
  return left - Math.max(0, now - clocks.since);
}

/** The clocks at `now` with the running side's spent time taken off and nothing running. */
export function stopped(clocks: Clocks, now: number): Clocks {
  return {
    white: remaining(clocks, "white", now),
    black: remaining(clocks, "black", now),
    running: null,
    since: now,
  };
}

/** After `mover` moved: its time spent is charged and its increment added; the other side's
 * clock starts. A take-back (no move made) charges the time but gives no increment. */
export function switched(clocks: Clocks, toMove: Color, now: number, increment: number | null): Clocks {
  const mover: Color = toMove === "white" ? "black" : "white";
  const next = stopped(clocks, now);
  const left = next[mover];
  if (left !== null && increment !== null) next[mover] = left + increment;
  return { ...next, running: toMove };
}

/** The side whose flag fell by `now`, or null. */
export function flagFallen(clocks: Clocks, now: number): Color | null {
  const side = clocks.running;
  if (!side) return null;
  const left = remaining(clocks, side, now);
  return left !== null && left <= 0 ? side : null;
}

/** The result when `flagged` runs out of time in the position: a loss, unless the other side
 * cannot mate with what it has, which is a draw. */
export function flagResult(flagged: Color, fen: string): Outcome {
  const winner: Color = flagged === "white" ? "black" : "white";
  const pos = positionOf(fen);
  if (pos?.hasInsufficientMaterial(winner)) return "1/2-1/2";
  return winner === "white" ? "1-0" : "0-1";
}

/** The engine's UCI options for a game: its settings without "MultiPV", values as text. */
export function gameEngineOptions(engine: Pick<EngineRecord, "settings">): EngineOption[] {
  return optionsAsText((engine.settings ?? []).filter((s) => s.name.toLowerCase() !== "multipv"));
}

/** The search limit of the side to move: the clocks when it has one, else its own limit. */
export function searchLimit(players: Players, side: Color, times: Record<Color, number | null>): GoMode {
  if (!players[side].timeControl) return players[side].go;
  return {
    t: "PlayersTime",
    c: {
      white: Math.max(0, Math.round(times.white ?? 0)),
      black: Math.max(0, Math.round(times.black ?? 0)),
      winc: players.white.timeControl?.increment ?? 0,
      binc: players.black.timeControl?.increment ?? 0,
    },
  };
}

/** The engine tab of a side: the play tab's id followed by the side. */
export const engineTab = (tabId: string, side: Color) => `${tabId}${side}`;

export type GameNow = {
  state: PlayState;
  tabId: string;
  rootFen: string;
  /** The main line as UCI. */
  moves: readonly string[];
  /** The position at the end of the main line. */
  fen: string;
  players: Players;
};

/** The move an engine's answer plays now, as UCI, or null when it is not to be played: only
 * the final answer of the engine of the side to move, for this very game and position, while
 * the game is being played. */
export function answerMove(payload: BestMovesPayload, now: GameNow): string | null {
  if (now.state !== "playing" || payload.progress < 100) return null;
  const pos = positionOf(now.fen);
  if (!pos || pos.isEnd()) return null;
  const side = pos.turn;
  if (now.players[side].type !== "engine" || payload.engine !== side) return null;
  if (payload.tab !== engineTab(now.tabId, side) || payload.fen !== now.rootFen) return null;
  if (payload.moves.length !== now.moves.length || payload.moves.some((m, i) => m !== now.moves[i])) return null;
  return payload.bestLines[0]?.uciMoves[0] ?? null;
}
