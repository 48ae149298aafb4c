// The puzzle builder's rules: its steps, the hand-over from a board, whether a position can
// start a puzzle, the line's checks and texts, and the record that is stored.
import { parseFen } from "chessops/fen";
import { Chess } from "chessops/chess";
import { makeSanAndPlay } from "chessops/san";
import { parseUci } from "chessops/util";
import { normalizeMove } from "chessops/chess";
import type { NewPuzzleInput, UciScoreValue } from "../../bindings";
import { INITIAL_FEN } from "../../chess/tree";
import { puzzleBuilderInitKey } from "../../state/settings";
import { createTab } from "../../state/tabs";

export const STEPS = ["setup", "solution-mode", "engine", "manual", "metadata", "preview"] as const;
export type Step = (typeof STEPS)[number];

/** The stepper's stage of each step. */
export const STAGE_OF: Record<Step, number> = {
  setup: 0,
  "solution-mode": 1,
  engine: 1,
  manual: 1,
  metadata: 2,
  preview: 3,
};

export const STAGES = [
  { label: "Setup Position", description: "Create the starting position" },
  { label: "Define Solution", description: "Set the correct moves" },
  { label: "Details", description: "Add puzzle metadata" },
  { label: "Preview & Save", description: "Review and save" },
] as const;

/** Where a click on a stage leads from a step, or null when it leads nowhere. */
export function stageTarget(stage: number, from: Step): Step | null {
  if (stage === 0) return from === "preview" ? null : "setup";
  if (stage === 1) return from === "engine" || from === "manual" || from === "metadata" ? "solution-mode" : null;
  if (stage === 2) return from === "metadata" || from === "preview" ? "metadata" : null;
  return null;
}

export type PuzzleMetadata = {
  title: string;
  rating: number;
  themes: string[];
  notes: string;
  /** The path of the puzzle database to save into. */
  targetDatabase: string | null;
};

export const defaultMetadata = (): PuzzleMetadata => ({
  title: "",
  rating: 1200,
  themes: [],
  notes: "",
  targetDatabase: null,
});

export const DIFFICULTIES = [
  { label: "Easy (800)", value: 800 },
  { label: "Intermediate (1200)", value: 1200 },
  { label: "Advanced (1600)", value: 1600 },
  { label: "Hard (2000)", value: 2000 },
  { label: "Expert (2400)", value: 2400 },
] as const;

export const THEMES = [
  "Checkmate",
  "Fork",
  "Pin",
  "Skewer",
  "Discovery",
  "Double Attack",
  "Sacrifice",
  "Deflection",
  "Decoy",
  "Overloading",
  "Trapped Piece",
  "Zugzwang",
  "Clearance",
  "Interference",
  "X-Ray",
  "Back Rank",
  "Smothered Mate",
  "Anastasia's Mate",
  "Arabian Mate",
  "Endgame",
  "Opening",
  "Middlegame",
  "Pawn Promotion",
  "Underpromotion",
  "Quiet Move",
] as const;

/** Whether a position can start a puzzle: the rules accept it, each side has at most 16
 * pieces and 8 pawns, and the side to move has a move (neither mate nor stalemate). */
export function isUsablePosition(fen: string): boolean {
  const setup = parseFen(fen.trim());
  if (setup.isErr) return false;
  const { board } = setup.value;
  for (const color of ["white", "black"] as const) {
    if (board[color].size() > 16 || board.pieces(color, "pawn").size() > 8) return false;
  }
  const pos = Chess.fromSetup(setup.value);
  return pos.isOk && !pos.value.isEnd();
}

/** The position handed over by a board under the tab's key, read once: the key is removed.
 * Null when there is none or it is not a usable position. */
export function takeHandOver(tabId: string, storage: Storage = sessionStorage): string | null {
  const key = puzzleBuilderInitKey(tabId);
  const text = storage.getItem(key);
  storage.removeItem(key);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    const fen = typeof value === "object" && value !== null ? (value as { fen?: unknown }).fen : undefined;
    return typeof fen === "string" && isUsablePosition(fen) ? fen.trim() : null;
  } catch {
    return null;
  }
}

/** Opens a new builder tab that starts from `fen`. The tab is drawn only after this handler
 * returns, so the position is stored before the tab reads it. */
export function openPuzzleBuilder(fen: string, storage: Storage = sessionStorage): string {
  const id = createTab({ name: "Puzzle Builder", type: "puzzleBuilder" });
  storage.setItem(puzzleBuilderInitKey(id), JSON.stringify({ fen }));
  return id;
}

export const START_FEN = INITIAL_FEN;

/** The side to move in a FEN. */
export const sideToMove = (fen: string): "white" | "black" => (fen.trim().split(/\s+/)[1] === "b" ? "black" : "white");
/** The solver's side: the one not to move, from whose side the boards are shown. */
export const solverSide = (fen: string): "white" | "black" => (sideToMove(fen) === "white" ? "black" : "white");

/** The puzzles tab plays a line's first move for the opponent and asks the solver for the
 * second, so a line needs at least two moves. */
export const MIN_LINE_MOVES = 2;

/** The SAN of each move of a UCI line played from `fen`, up to the first that is not legal. */
export function sanLine(fen: string, uci: readonly string[]): string[] {
  const setup = parseFen(fen.trim());
  if (setup.isErr) return [];
  const pos = Chess.fromSetup(setup.value);
  if (pos.isErr) return [];
  const chess = pos.value;
  const sans: string[] = [];
  for (const text of uci) {
    const move = parseUci(text);
    if (!move) break;
    const normal = normalizeMove(chess, move);
    if (!chess.isLegal(normal)) break;
    sans.push(makeSanAndPlay(chess, normal));
  }
  return sans;
}

/** The moves in pairs: "1. e4 e5", and "1... e5" for a line that starts with Black's move. */
export function movePairs(fen: string, sans: readonly string[]): { number: number; white?: string; black?: string }[] {
  const fields = fen.trim().split(/\s+/);
  let number = Number.parseInt(fields[5] ?? "", 10);
  if (!Number.isFinite(number) || number < 1) number = 1;
  const pairs: { number: number; white?: string; black?: string }[] = [];
  let index = 0;
  if (sideToMove(fen) === "black" && sans.length > 0) {
    pairs.push({ number, black: sans[0] });
    index = 1;
    number++;
  }
  for (; index < sans.length; index += 2, number++) pairs.push({ number, white: sans[index], black: sans[index + 1] });
  return pairs;
}

/** An engine score as the builder shows it: +1.50, -0.40, +0.00, or M3 and M-3 for mates. */
export function scoreText(score: UciScoreValue): string {
  if (score.type === "mate") return `M${score.value}`;
  return `${score.value >= 0 ? "+" : ""}${(score.value / 100).toFixed(2)}`;
}

/** The record stored for a puzzle: title, themes and notes are only shown. */
export function puzzleRecord(fen: string, line: readonly string[], metadata: PuzzleMetadata): NewPuzzleInput {
  return { fen, moves: line.join(" "), rating: metadata.rating, ratingDeviation: 100, popularity: 0, nbPlays: 0 };
}
