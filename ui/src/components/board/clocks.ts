// Time controls as the headers hold them ("40/5400+30:1800+30") and the clocks they give.
import type { GameHeaders, TreeNode } from "../../chess/tree";

/** One period: optional move count, base and increment in milliseconds. */
export type TimePeriod = { moves?: number; base: number; increment: number };

/** The periods of a time control text; a period that does not read is left out. */
export function parseTimeControl(text: string | undefined): TimePeriod[] {
  if (!text) return [];
  const periods: TimePeriod[] = [];
  for (const part of text.split(":")) {
    const match = /^\s*(?:(\d+)\/)?(\d+(?:\.\d+)?)(?:\+(\d+(?:\.\d+)?))?\s*$/.exec(part);
    if (!match) continue;
    const period: TimePeriod = { base: Number(match[2]) * 1000, increment: Number(match[3] ?? 0) * 1000 };
    if (match[1]) period.moves = Number(match[1]);
    periods.push(period);
  }
  return periods;
}

/** The first period of each side: its own control, else the game's. */
export function sidePeriods(headers: GameHeaders): { white?: TimePeriod; black?: TimePeriod } {
  const game = parseTimeControl(headers.time_control)[0];
  return {
    white: parseTimeControl(headers.white_time_control)[0] ?? game,
    black: parseTimeControl(headers.black_time_control)[0] ?? game,
  };
}

const pad = (n: number) => String(n).padStart(2, "0");

/** 05:00, 1:05:00 above an hour, 00:09.5 below a minute; an unknown time is "0:00". */
export function formatClock(ms: number | undefined | null): string {
  if (ms === undefined || ms === null || !Number.isFinite(ms)) return "0:00";
  const total = Math.max(0, ms);
  const hours = Math.floor(total / 3_600_000);
  const minutes = Math.floor((total % 3_600_000) / 60_000);
  const seconds = Math.floor((total % 60_000) / 1000);
  if (hours > 0) return `${hours}:${pad(minutes)}:${pad(seconds)}`;
  if (total < 60_000) return `${pad(minutes)}:${pad(seconds)}.${Math.floor((total % 1000) / 100)}`;
  return `${pad(minutes)}:${pad(seconds)}`;
}

export type ClockView = { time: number | null; base: number | null };

/** Each side's time in milliseconds and what its bar is measured against. The side to move
 * shows the clock stored with its own last move (the parent's), the other side the current
 * node's; before either has one, both start from their period's base. */
export function clockTimes(args: {
  headers: GameHeaders;
  node: TreeNode;
  parent: Pick<TreeNode, "clock"> | null;
  /** The root's half-move number: the first move is the one or two plies after it. */
  startHalfMoves: number;
  /** The first move's clock in milliseconds: the bar's measure when no control is known. */
  firstClock: number | null;
  whiteTime?: number;
  blackTime?: number;
}): { white: ClockView; black: ClockView } {
  const { headers, node, parent } = args;
  const periods = sidePeriods(headers);
  const toMove = node.halfMoves % 2 === 0 ? "white" : "black";
  const seconds = (n: Pick<TreeNode, "clock"> | null | undefined) => (n?.clock === undefined ? null : n.clock * 1000);
  const view = (color: "white" | "black"): ClockView => {
    const period = periods[color];
    const own = color === toMove ? seconds(parent) : seconds(node);
    const early = node.halfMoves - args.startHalfMoves < 2;
    let time = own ?? (early && period ? period.base : null);
    const given = color === "white" ? args.whiteTime : args.blackTime;
    if (given !== undefined) time = given;
    return { time, base: period?.base ?? args.firstClock };
  };
  return { white: view("white"), black: view("black") };
}
