// Where a variation's move reaches a position met earlier in the game: one map per tree.
import { positionKey, type TreeNode } from "../../chess/tree";

/** For each node off the main line whose position an earlier node (in tree order) already
 * had, the path of the first such node. Built in one walk; cached per root. */
export type Transpositions = ReadonlyMap<TreeNode, readonly number[]>;

const cache = new WeakMap<TreeNode, Transpositions>();

export function transpositionsOf(root: TreeNode): Transpositions {
  const cached = cache.get(root);
  if (cached) return cached;
  const firstByKey = new Map<string, number[]>();
  const found = new Map<TreeNode, number[]>();
  // Pre-order with children in index order is the order in which paths precede one another.
  const stack: { node: TreeNode; path: number[]; offMain: boolean }[] = [{ node: root, path: [], offMain: false }];
  while (stack.length > 0) {
    const { node, path, offMain } = stack.pop()!;
    const key = positionKey(node.fen);
    const first = firstByKey.get(key);
    if (!first) firstByKey.set(key, path);
    else if (offMain) found.set(node, first);
    for (let i = node.children.length - 1; i >= 0; i--)
      stack.push({ node: node.children[i], path: [...path, i], offMain: offMain || i > 0 });
  }
  cache.set(root, found);
  return found;
}
