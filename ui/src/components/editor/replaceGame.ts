// A new position replaces the tab's game by an empty one: every edit of the position asks
// first when that drops moves, and a declined question changes nothing.
import type { GameTree } from "../../chess/tree";
import type { TreeStore } from "../../state/gameStore";
import { askYesNo } from "../../utils/shell";

/** Whether an empty game from a new position loses something of this one. */
export const wouldDropGame = (game: Pick<GameTree, "root">) =>
  game.root.children.length > 0 || game.root.comment !== "";

let asking = false;

/** True when the game may be replaced: nothing is lost, or the user agrees. While one
 * question is open a second edit is refused without asking. */
export async function mayReplaceGame(store: TreeStore): Promise<boolean> {
  if (!wouldDropGame(store.getState())) return true;
  if (asking) return false;
  asking = true;
  try {
    return await askYesNo("The game's moves will be removed. Edit the position?", "Edit position");
  } catch {
    return false;
  } finally {
    asking = false;
  }
}

/** Starts the game again from `fen` once allowed; false when the user declined. */
export async function replacePosition(store: TreeStore, fen: string): Promise<boolean> {
  if (!(await mayReplaceGame(store))) return false;
  store.getState().setFen(fen);
  return true;
}
