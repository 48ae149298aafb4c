// Game trees for the tests, from move text such as "e4 e5 ( c5 Nf3 ) Nf3", built as the PGN
// reader builds them.
import { buildTreeFromTokens } from "../../src/chess/pgn";
import { defaultTree, type TreeNode } from "../../src/chess/tree";

export function treeOf(text: string): TreeNode {
  const tokens = text
    .split(/\s+/)
    .filter(Boolean)
    .map((s) =>
      s === "("
        ? { type: "ParenOpen" as const }
        : s === ")"
          ? { type: "ParenClose" as const }
          : { type: "San" as const, value: s },
    );
  return buildTreeFromTokens(tokens, defaultTree().root.fen, 0).root;
}
