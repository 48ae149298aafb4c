// The moves of a puzzle against the game tree of its tab: how far the line matches, whether a
// move is right, and the moves played into the tree.
import { normalizeMove } from "chessops/chess";
import type { NormalMove, SquareName } from "chessops/types";
import { isNormal } from "chessops/types";
import { makeSquare, parseUci } from "chessops/util";
import { makeSan } from "chessops/san";
import { type Color, fenOf, moveUci, positionOf, type TreeNode } from "../../chess/tree";
import type { TreeStore } from "../../state/gameStore";

/** The solver's side: the one not to move in the puzzle's FEN (the opponent moves first). */
export function solverSide(fen: string): Color {
  return fen.trim().split(/\s+/)[1] === "b" ? "white" : "black";
}

/** How many moves of the main line from the root equal the puzzle's moves, in order; at most
 * `limit` of them (the current position's depth, from which the solver plays on). */
export function matchedLength(root: TreeNode, moves: readonly string[], limit = Infinity): number {
  let node = root;
  let count = 0;
  while (count < moves.length && count < limit) {
    const child = node.children[0];
    const pos = positionOf(node.fen);
    if (!child?.move || !pos || moveUci(pos, child.move, false) !== moves[count]) break;
    count++;
    node = child;
  }
  return count;
}

/** A move from UCI text in the position, or null when it is not legal there. */
export function uciMove(fen: string, uci: string): NormalMove | null {
  const pos = positionOf(fen);
  const move = parseUci(uci);
  if (!pos || !move || !isNormal(move)) return null;
  const normal = normalizeMove(pos, move);
  return isNormal(normal) && pos.isLegal(normal) ? normal : null;
}

/** Whether a board move is right: the expected move, or any move that mates. */
export function isRightMove(fen: string, move: NormalMove, expected: string | undefined): boolean {
  const pos = positionOf(fen);
  if (!pos) return false;
  const normal = normalizeMove(pos, move);
  if (!isNormal(normal) || !pos.isLegal(normal)) return false;
  if (expected !== undefined && moveUci(pos, normal, false) === expected) return true;
  const after = pos.clone();
  after.play(normal);
  return after.isCheckmate();
}

/** Plays UCI moves one after another into the main line from the current position; stops at
 * the first that does not play. Returns how many were played. */
export function playLine(store: TreeStore, moves: readonly string[]): number {
  let played = 0;
  for (const uci of moves) {
    const game = store.getState();
    const fen = nodeOf(game.root, game.position).fen;
    const move = uciMove(fen, uci);
    if (!move) break;
    game.makeMove({ payload: move, mainline: true, changeHeaders: false });
    played++;
  }
  return played;
}

function nodeOf(root: TreeNode, path: readonly number[]): TreeNode {
  let node = root;
  for (const i of path) node = node.children[i] ?? node;
  return node;
}

/** The origin square of a UCI move. */
export const originOf = (uci: string): SquareName | null => {
  const move = parseUci(uci);
  return move && isNormal(move) ? makeSquare(move.from) : null;
};

/** The UCI moves as SAN text from the FEN, as far as they play. */
export function sanLine(fen: string, moves: readonly string[]): string {
  const pos = positionOf(fen);
  if (!pos) return "";
  const sans: string[] = [];
  for (const uci of moves) {
    const move = uciMove(fenOf(pos), uci);
    if (!move) break;
    sans.push(makeSan(pos, move));
    pos.play(move);
  }
  return sans.join(" ");
}
