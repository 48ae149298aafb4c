// The two cloud engines, ChessDB and the Lichess cloud evaluation: they answer an engine's
// search at once, in the form the core's engines stream (progress, best lines).
import { Chess, normalizeMove } from "chessops/chess";
import { makeSanAndPlay } from "chessops/san";
import { isNormal } from "chessops/types";
import { parseUci } from "chessops/util";
import type { BestMoves, EngineOptions } from "../bindings";
import type { Score, ScoreValue } from "../chess/evaluation";
import { fenOf, moveUci, positionOf } from "../chess/tree";
import { serviceUrl } from "../services";
import { okText, queryText, runCache } from "./cache";

/** A best line whose score may also be a tablebase distance ("dtz"), from White's side. */
export type CloudLine = Omit<BestMoves, "score"> & { score: Score };
/** Progress and lines, as an engine's answer; null when the position does not read. */
export type CloudAnswer = [number, CloudLine[]] | null;

export const CLOUD_ENGINES = ["chessdb", "lichess"] as const;
export type CloudEngine = (typeof CLOUD_ENGINES)[number];

const option = (options: EngineOptions, name: string) => options.extraOptions.find((o) => o.name === name)?.value;

/** The number of lines asked for: the option "MultiPV", 1 when absent. */
export function multiPv(options: EngineOptions): number {
  const n = Number(option(options, "MultiPV"));
  return Number.isInteger(n) && n > 0 ? n : 1;
}

/** The position after the moves (UCI) from the FEN, or null when one does not read. */
export function replay(fen: string, moves: readonly string[]): Chess | null {
  const pos = positionOf(fen);
  if (!pos) return null;
  for (const text of moves) {
    const uci = parseUci(text);
    const move = uci && isNormal(uci) ? normalizeMove(pos, uci) : null;
    if (!move || !isNormal(move) || !pos.isLegal(move)) return null;
    pos.play(move);
  }
  return pos;
}

/** SAN and UCI of a line of UCI moves from a position, as far as its moves read. */
export function lineMoves(pos: Chess, moves: readonly string[], chess960: boolean) {
  const at = pos.clone();
  const line = { uciMoves: [] as string[], sanMoves: [] as string[] };
  for (const text of moves) {
    const uci = parseUci(text);
    const move = uci && isNormal(uci) ? normalizeMove(at, uci) : null;
    if (!move || !isNormal(move) || !at.isLegal(move)) break;
    line.uciMoves.push(moveUci(at, move, chess960));
    line.sanMoves.push(makeSanAndPlay(at, move));
  }
  return line;
}

/** A ChessDB score (side to move) as a score from White's side. */
export function chessdbScore(s: number, turn: "white" | "black"): ScoreValue {
  const sign = Math.sign(s);
  const size = Math.abs(s);
  let value: ScoreValue;
  if (size > 25000) value = { type: "mate", value: sign * Math.floor((30000 - size + 1) / 2) };
  else if (size > 20000) value = { type: "dtz", value: sign * (25000 - size) };
  else if (size > 15000) value = { type: "dtz", value: sign * (20000 - size) };
  else value = { type: "cp", value: s };
  return turn === "black" ? { ...value, value: -value.value || 0 } : value;
}

type ChessdbMove = { uci: string; san: string; score: number };
type ChessdbAll = { status: string; moves?: ChessdbMove[] };
type ChessdbPv = { status: string; score: number; depth?: number; pv: string[]; pvSAN: string[] };

const line = (fields: Partial<CloudLine> & Pick<CloudLine, "score" | "uciMoves" | "sanMoves">): CloudLine => ({
  nodes: 0,
  depth: 0,
  multipv: 1,
  nps: 0,
  ...fields,
});

async function chessdbQuery<T>(action: string, fen: string): Promise<T> {
  const query = queryText([
    ["action", action],
    ["json", 1],
    ["board", fen],
  ]);
  return JSON.parse(await okText(await fetch(`${serviceUrl("chessdb")}/cdb.php?${query}`))) as T;
}

const chessdbLines = runCache<CloudLine[]>();

/** Every move ChessDB knows from the position, the first with its principal line; per FEN. */
export function chessdbAnalysis(fen: string, turn: "white" | "black"): Promise<CloudLine[]> {
  return chessdbLines(fen, async () => {
    const all = await chessdbQuery<ChessdbAll>("queryall", fen);
    if (all.status !== "ok") return [];
    const lines = (all.moves ?? []).map((m) =>
      line({ uciMoves: [m.uci], sanMoves: [m.san], score: { value: chessdbScore(m.score, turn), wdl: null } }),
    );
    const pv = await chessdbQuery<ChessdbPv>("querypv", fen);
    if (pv.status === "ok" && lines.length > 0)
      lines[0] = line({
        depth: pv.depth ?? 0,
        uciMoves: pv.pv,
        sanMoves: pv.pvSAN,
        score: { value: chessdbScore(pv.score, turn), wdl: null },
      });
    return lines;
  });
}

type CloudEvalPv = { moves: string; cp?: number; mate?: number; depth?: number; knodes?: number };
type CloudEval = { depth?: number; knodes?: number; pvs?: CloudEvalPv[] };

const cloudEvals = runCache<CloudEval>();

/** Lichess's stored evaluation of a position; per (FEN, lines); none stored gives no lines. */
export async function lichessAnalysis(pos: Chess, lines: number, chess960: boolean): Promise<CloudLine[]> {
  const fen = fenOf(pos);
  const answer = await cloudEvals(`${lines} ${fen}`, async () => {
    const query = queryText([
      ["fen", fen],
      ["multiPv", lines],
    ]);
    const response = await fetch(`${serviceUrl("lichess")}/api/cloud-eval?${query}`);
    // A position the cloud has not analysed.
    if (response.status === 404) return {};
    return JSON.parse(await okText(response)) as CloudEval;
  });
  return (answer.pvs ?? []).map((pv, i) => {
    const value: ScoreValue =
      typeof pv.mate === "number" ? { type: "mate", value: pv.mate } : { type: "cp", value: pv.cp ?? 0 };
    const knodes = pv.knodes ?? answer.knodes ?? 0;
    return line({
      ...lineMoves(pos, pv.moves.split(/\s+/).filter(Boolean), chess960),
      score: { value, wdl: null },
      nodes: knodes * 1000,
      depth: pv.depth ?? answer.depth ?? 0,
      multipv: i + 1,
    });
  });
}

/**
 * A cloud engine's answer to a search, as `get_best_moves` would give it: (100, lines) at once,
 * or null when a move does not read. No search limit applies: the cloud has searched already.
 * A service that fails rejects with its error.
 */
export async function cloudBestMoves(engine: CloudEngine, options: EngineOptions): Promise<CloudAnswer> {
  const pos = replay(options.fen, options.moves);
  if (!pos) return null;
  const n = multiPv(options);
  if (engine === "lichess") {
    const chess960 = option(options, "UCI_Chess960") === "true";
    return [100, await lichessAnalysis(pos, n, chess960)];
  }
  const lines = await chessdbAnalysis(fenOf(pos), pos.turn);
  return [100, lines.slice(0, n).map((l, i) => ({ ...l, multipv: i + 1 }))];
}
