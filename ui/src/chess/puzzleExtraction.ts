// How the engine's analysis of a whole game becomes puzzles: which moves qualify, the
// position a puzzle starts from (before the opponent's last move), its line, rating and phase;
// and the tag section with which a game row is written out again for analysis.
import type { BestMoves, MoveAnalysis, NormalizedGame, UciScoreValue } from "../bindings";
import { classifyCpLoss, cpLoss, type MoveClassification } from "./evaluation";
import { type GamePhase, gamePhase } from "./gamePhase";
import { tagLine } from "./pgn";
import { type Color, fenOf, INITIAL_FEN, positionOf } from "./tree";
import { normalizeMove } from "chessops/chess";
import { parseUci } from "chessops/util";

export const PUZZLE_MOVE_TYPES = ["blunder", "mistake", "best", "excellent"] as const;
export type PuzzleMoveType = (typeof PUZZLE_MOVE_TYPES)[number];

export type GeneratorConfig = {
  moveTypes: PuzzleMoveType[];
  minCpSwing: number;
  /** Carried with the configuration; the rule does not read it. */
  includeDrawPositions: boolean;
  maxPuzzlesPerGame: number;
  perspective: "both" | Color;
  puzzleDepth: number;
  includeOpponentMistakes: boolean;
  phaseFilter: "all" | GamePhase;
};

export const defaultGeneratorConfig: GeneratorConfig = {
  moveTypes: ["blunder", "mistake"],
  minCpSwing: 100,
  includeDrawPositions: false,
  maxPuzzlesPerGame: 5,
  perspective: "both",
  puzzleDepth: 4,
  includeOpponentMistakes: false,
  phaseFilter: "all",
};

export type GeneratedPuzzle = {
  /** The position before the opponent's move. */
  fen: string;
  /** The opponent's move, then the solution line (UCI). */
  moves: string[];
  rating: number;
  sourceGameId: number;
  /** The ply number of the judged move. */
  moveNumber: number;
  classification: MoveClassification;
  phase: GamePhase;
};

const present = (value: string | number | null | undefined): value is string | number =>
  value !== null && value !== undefined && value !== "";

/** The game row's PGN tags, one a line: the seven-tag roster's known ones, the ratings, ECO and
 * time control when known, and FEN with SetUp for a game that starts elsewhere. */
export function gameTagSection(game: NormalizedGame): string {
  const lines: string[] = [];
  const optional = (tag: string, value: string | number | null | undefined) => {
    if (present(value)) lines.push(tagLine(tag, String(value)));
  };
  optional("Event", game.event);
  optional("Site", game.site);
  optional("Date", game.date);
  optional("Round", game.round);
  lines.push(tagLine("White", game.white), tagLine("Black", game.black), tagLine("Result", game.result));
  optional("WhiteElo", game.white_elo);
  optional("BlackElo", game.black_elo);
  optional("ECO", game.eco);
  optional("TimeControl", game.time_control);
  if (game.fen && game.fen.trim() !== INITIAL_FEN) lines.push(tagLine("FEN", game.fen), tagLine("SetUp", "1"));
  return lines.join("\n");
}

/** The start position and the position after each move, up to the first move that is not
 * legal: the analysis has an entry per position the game reached, and the positions must not
 * drift away from them. Empty when the start FEN does not read. */
export function gamePositions(startFen: string, moves: readonly string[]): string[] {
  const pos = positionOf(startFen);
  if (!pos) return [];
  const fens = [fenOf(pos)];
  for (const text of moves) {
    const uci = parseUci(text);
    if (!uci) break;
    const move = normalizeMove(pos, uci);
    if (!pos.isLegal(move)) break;
    pos.play(move);
    fens.push(fenOf(pos));
  }
  return fens;
}

const firstScore = (entry: MoveAnalysis | undefined): UciScoreValue | null => entry?.best[0]?.score.value ?? null;

/** A score as centipawns for the gap between two lines: a mate is ±10000. */
const gapValue = (score: UciScoreValue) => (score.type === "mate" ? 10000 * Math.sign(score.value) : score.value);

/** Whether the best line stood out by `minCpSwing` from the second, from the mover's side. */
function bestStandsOut(lines: readonly BestMoves[], mover: Color, minCpSwing: number): boolean {
  if (lines.length < 2) return false;
  const [first, second] = lines.map((l) => l.score?.value);
  if (!first || !second) return false;
  const gap = mover === "white" ? gapValue(first) - gapValue(second) : gapValue(second) - gapValue(first);
  return gap >= minCpSwing;
}

const clampRating = (rating: number) => Math.min(2800, Math.max(600, rating));

type Rule = {
  /** Whether the judged move qualifies (the side is already found to fit). */
  qualifies: (kind: MoveClassification, loss: number, before: MoveAnalysis, mover: Color) => boolean;
  /** Whether the mover's side is judged at all. */
  sideFits: (kind: MoveClassification, mover: Color) => boolean;
  elo: (value: number | null | undefined) => number;
  bonus: (kind: MoveClassification, loss: number) => number;
};

function extract(
  rule: Rule,
  analysis: readonly MoveAnalysis[],
  game: NormalizedGame,
  moves: readonly string[],
  startFen: string,
  config: GeneratorConfig,
): GeneratedPuzzle[] {
  const positions = gamePositions(startFen, moves);
  if (positions.length === 0) return [];
  const puzzles: GeneratedPuzzle[] = [];
  const types: readonly string[] = config.moveTypes;
  let prev: UciScoreValue = firstScore(analysis[0]) ?? { type: "cp", value: 0 };
  // Entry k is the position after k plies; no entry past the last legal move is judged.
  const end = Math.min(analysis.length, positions.length);
  for (let k = 1; k < end && puzzles.length < config.maxPuzzlesPerGame; k++) {
    const after = firstScore(analysis[k]);
    if (!after || !firstScore(analysis[k - 1])) continue;
    const mover: Color = k % 2 === 1 ? "white" : "black";
    const loss = cpLoss(prev, after, mover);
    const kind = classifyCpLoss(loss);
    if (types.includes(kind) && rule.sideFits(kind, mover) && rule.qualifies(kind, loss, analysis[k - 1], mover)) {
      const solution = analysis[k - 1].best[0].uciMoves.slice(0, config.puzzleDepth);
      const opponentMove = k >= 2 ? moves[k - 2] : undefined;
      const fen = k >= 2 ? positions[k - 2] : undefined;
      if (opponentMove && fen && solution.length > 0) {
        const phase = gamePhase(fen);
        if (config.phaseFilter === "all" || config.phaseFilter === phase) {
          const mean = Math.round((rule.elo(game.white_elo) + rule.elo(game.black_elo)) / 2);
          puzzles.push({
            fen,
            moves: [opponentMove, ...solution],
            rating: clampRating(mean + rule.bonus(kind, loss)),
            sourceGameId: game.id,
            moveNumber: k,
            classification: kind,
            phase,
          });
        }
      }
    }
    prev = after;
  }
  return puzzles;
}

const isError = (kind: MoveClassification) => kind === "blunder" || kind === "mistake";

/** The puzzles of one analysed game, in the order of the moves judged. */
export function extractPuzzles(
  analysis: readonly MoveAnalysis[],
  game: NormalizedGame,
  moves: readonly string[],
  startFen: string,
  config: GeneratorConfig,
): GeneratedPuzzle[] {
  const { perspective, includeOpponentMistakes, minCpSwing } = config;
  return extract(
    {
      sideFits: (kind, mover) =>
        perspective === "both" ||
        perspective === mover ||
        (includeOpponentMistakes && isError(kind) && mover !== perspective),
      qualifies: (kind, loss, before, mover) =>
        isError(kind) ? loss >= minCpSwing : bestStandsOut(before.best, mover, minCpSwing),
      elo: (value) => (value ? value : 1500),
      bonus: (kind) => (isError(kind) ? 200 : -100),
    },
    analysis,
    game,
    moves,
    startFen,
    config,
  );
}

/** The quick puzzles' variant: only the perspective's moves, any kind asked for with a loss of
 * at least `minCpSwing`; a missing Elo counts 1500 but a zero stays 0; +200 for a loss above
 * 100, else −100. */
export function extractQuickPuzzles(
  analysis: readonly MoveAnalysis[],
  game: NormalizedGame,
  moves: readonly string[],
  startFen: string,
  config: GeneratorConfig,
): GeneratedPuzzle[] {
  return extract(
    {
      sideFits: (_, mover) => config.perspective === "both" || config.perspective === mover,
      qualifies: (_, loss) => loss >= config.minCpSwing,
      elo: (value) => (value === null || value === undefined ? 1500 : value),
      bonus: (_, loss) => (loss > 100 ? 200 : -100),
    },
    analysis,
    game,
    moves,
    startFen,
    config,
  );
}
