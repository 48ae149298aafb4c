// A board tab's game as a tree of moves, and the pure functions that walk it.
import { castlingSide, Chess, normalizeMove } from "chessops/chess";
import { INITIAL_FEN, makeFen, parseFen } from "chessops/fen";
import { parseSan } from "chessops/san";
import type { NormalMove, Role, SquareName } from "chessops/types";
import { isNormal } from "chessops/types";
import { kingCastlesTo, makeUci, parseUci } from "chessops/util";
import { commands, type Header } from "../bindings";
import type { Annotation } from "./annotations";
import type { Score } from "./evaluation";

export { INITIAL_FEN };

/** A circle on `orig`, or an arrow to `dest`; `brush` is a colour name. */
export type Shape = { orig: SquareName; dest?: SquareName; brush: string };

export type TreeNode = {
  /** The position after this node's move (the start position on the root). */
  fen: string;
  /** Squares 0 (a1) to 63 (h8); castling as king takes rook. Null on the root. */
  move: NormalMove | null;
  san: string | null;
  /** Index 0 is the main line, the others are variations in order. */
  children: TreeNode[];
  score: Score | null;
  /** 0 or 1 on the root (the side to move), the parent's value + 1 on every move. */
  halfMoves: number;
  shapes: Shape[];
  /** Kept sorted by glyph number. */
  annotations: Annotation[];
  comment: string;
  /** A comment written before the first move of a variation. */
  commentBefore?: string;
  /** Seconds left on the clock after this move. */
  clock?: number;
};

export type Outcome = "1-0" | "0-1" | "1/2-1/2" | "*";

export type GameHeaders = {
  id: number;
  fen: string;
  event: string;
  site: string;
  date?: string;
  round?: string;
  white: string;
  black: string;
  white_elo?: number;
  black_elo?: number;
  result: Outcome;
  time_control?: string;
  white_time_control?: string;
  black_time_control?: string;
  eco?: string;
  variant?: string;
  orientation?: "white" | "black";
  /** Where training and the go-to-start command begin. */
  start?: number[];
  /** Every other tag of the game's file, in the order read. */
  extra?: Header[];
};

export type GameTree = {
  dirty: boolean;
  position: number[];
  root: TreeNode;
  headers: GameHeaders;
  report: { inProgress: boolean };
};

export type Color = "white" | "black";

/** A position of the rules library, or null for a FEN that does not read or is not legal. */
export function positionOf(fen: string): Chess | null {
  const setup = parseFen(fen.trim());
  if (setup.isErr) return null;
  const pos = Chess.fromSetup(setup.value);
  return pos.isOk ? pos.value : null;
}

/** 1 when Black is to move in the FEN, else 0; the fullmove number never counts. */
export function rootHalfMoves(fen: string): number {
  return fen.trim().split(/\s+/)[1] === "b" ? 1 : 0;
}

export function defaultTree(fen: string = INITIAL_FEN): GameTree {
  const start = fen.trim();
  return {
    dirty: false,
    position: [],
    root: {
      fen: start,
      move: null,
      san: null,
      children: [],
      score: null,
      halfMoves: rootHalfMoves(start),
      shapes: [],
      annotations: [],
      comment: "",
    },
    headers: { id: 0, fen: start, white: "", black: "", event: "", site: "", result: "*" },
    report: { inProgress: false },
  };
}

/** `clock` is in milliseconds; the node keeps seconds. */
export function newNode(node: {
  fen: string;
  move: NormalMove | null;
  san: string | null;
  halfMoves: number;
  clock?: number;
}): TreeNode {
  const made: TreeNode = {
    fen: node.fen,
    move: node.move,
    san: node.san,
    children: [],
    score: null,
    halfMoves: node.halfMoves,
    shapes: [],
    annotations: [],
    comment: "",
  };
  if (node.clock !== undefined) made.clock = node.clock / 1000;
  return made;
}

/** The colour that made the node's move. */
export const moverColor = (halfMoves: number): Color => (halfMoves % 2 === 1 ? "white" : "black");

/** Follows the path; an index beyond the children stops at the node reached. */
export function nodeAtPath(root: TreeNode, path: readonly number[]): TreeNode {
  let node = root;
  for (const index of path) {
    const child = node.children[index];
    if (!child) break;
    node = child;
  }
  return node;
}

export type NodeWithPath = { node: TreeNode; path: number[] };

export function mainlineNodes(root: TreeNode): NodeWithPath[] {
  const list: NodeWithPath[] = [{ node: root, path: [] }];
  let node = root;
  while (node.children.length > 0) {
    node = node.children[0];
    list.push({ node, path: [...list[list.length - 1].path, 0] });
  }
  return list;
}

/** Depth first, pre-order, children in index order. */
export function allNodes(root: TreeNode): NodeWithPath[] {
  const list: NodeWithPath[] = [];
  const stack: NodeWithPath[] = [{ node: root, path: [] }];
  while (stack.length > 0) {
    const item = stack.pop()!;
    list.push(item);
    for (let i = item.node.children.length - 1; i >= 0; i--)
      stack.push({ node: item.node.children[i], path: [...item.path, i] });
  }
  return list;
}

export function pathOfFen(fen: string, root: TreeNode): number[] {
  return allNodes(root).find((item) => item.node.fen === fen)?.path ?? [];
}

export function mainlineLength(root: TreeNode): number {
  return mainlineNodes(root).length - 1;
}

export function gameTitle(headers: Pick<GameHeaders, "white" | "black" | "event">): string {
  const named = (name: string | undefined) => !!name && name !== "?";
  if (named(headers.white) || named(headers.black)) return `${headers.white} - ${headers.black}`;
  return headers.event || "Unknown";
}

/** UCI text of a move in its position; standard castling goes king to its target square. */
export function moveUci(pos: Chess, move: NormalMove, chess960: boolean): string {
  const side = chess960 ? undefined : castlingSide(pos, move);
  return side ? makeUci({ from: move.from, to: kingCastlesTo(pos.turn, side) }) : makeUci(move);
}

export function uciMovesOfPath(
  root: TreeNode,
  path: readonly number[],
  chess960: boolean,
  includeNext = false,
): string[] {
  const moves: string[] = [];
  let node = root;
  const step = (child: TreeNode) => {
    const pos = positionOf(node.fen);
    if (pos && child.move) moves.push(moveUci(pos, child.move, chess960));
    node = child;
  };
  for (const index of path) {
    const child = node.children[index];
    if (!child) break;
    step(child);
  }
  if (includeNext && node.children[0]) step(node.children[0]);
  return moves;
}

export function mainlineUciMoves(root: TreeNode, chess960: boolean): string[] {
  return uciMovesOfPath(root, Array(mainlineLength(root)).fill(0), chess960);
}

function readMove(text: string, pos: Chess): NormalMove | null {
  const san = parseSan(pos, text);
  if (san && isNormal(san)) return san;
  const uci = parseUci(text);
  if (!uci || !isNormal(uci)) return null;
  const move = normalizeMove(pos, uci);
  return isNormal(move) && pos.isLegal(move) ? move : null;
}

/** A move typed by the user, as SAN, else UCI; lenient about letter case on a second try. */
export function parseTypedMove(text: string, fen: string): NormalMove | null {
  const pos = positionOf(fen);
  if (!pos) return null;
  const typed = text.trim();
  const first = readMove(typed, pos);
  if (first || typed.length <= 2) return first;
  const fixed = typed
    .replace(/^[kqbnr]/, (letter) => letter.toUpperCase())
    .replace(/^o-o-o/, "O-O-O")
    .replace(/^o-o/, "O-O");
  return readMove(fixed, pos);
}

const openingNames = new Map<string, string | null>();

async function openingOfFen(fen: string): Promise<string | null> {
  if (!openingNames.has(fen)) {
    const answer = await commands.getOpeningFromFen(fen);
    openingNames.set(fen, answer.status === "ok" && answer.data ? answer.data : null);
  }
  return openingNames.get(fen) ?? null;
}

/** The opening of the node at the path, else of the nearest ancestor that has one. */
export async function openingNameAt(root: TreeNode, path: readonly number[]): Promise<string> {
  for (let length = path.length; length >= 0; length--) {
    const name = await openingOfFen(nodeAtPath(root, path.slice(0, length)).fen);
    if (name) return name;
  }
  return "";
}

export type MaterialBalance = Record<Exclude<Role, "king">, number> & { diff: number };

const PIECE_VALUES: Record<Exclude<Role, "king">, number> = { pawn: 1, knight: 3, bishop: 3, rook: 5, queen: 9 };

/** White's count minus Black's per piece kind, and the difference in pawn units. */
export function materialBalance(fen: string): MaterialBalance | null {
  const setup = parseFen(fen.trim());
  if (setup.isErr) return null;
  const board = setup.value.board;
  const balance = { diff: 0 } as MaterialBalance;
  for (const role of Object.keys(PIECE_VALUES) as (keyof typeof PIECE_VALUES)[]) {
    const count = board.pieces("white", role).size() - board.pieces("black", role).size();
    balance[role] = count;
    balance.diff += count * PIECE_VALUES[role];
  }
  return balance;
}

/** The FEN without its half-move clock and fullmove number. */
export function positionKey(fen: string): string {
  return fen.trim().split(/\s+/).slice(0, -2).join(" ");
}

/** The position after a move in FEN, as the tree stores it. */
export function fenOf(pos: Chess): string {
  return makeFen(pos.toSetup());
}

/** True when `a` is a prefix of `b`, else whether `a` comes first at the first difference. */
export function pathPrecedes(a: readonly number[], b: readonly number[]): boolean {
  for (let i = 0; i < a.length; i++) {
    if (i >= b.length) return false;
    if (a[i] !== b[i]) return a[i] < b[i];
  }
  return true;
}

const FIGURINES: Record<string, string> = { K: "♔", Q: "♕", R: "♖", B: "♗", N: "♘" };

/** A SAN as shown with the setting "letters" at "symbols": its piece letter as a figurine. */
export function figurineSan(san: string): string {
  return san.replace(/^[KQRBN]/, (letter) => FIGURINES[letter]);
}
