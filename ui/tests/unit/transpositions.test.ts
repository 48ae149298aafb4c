// The transposition map of the notation: each variation move that reaches an earlier position.
import { describe, expect, it } from "vitest";
import { nodeAtPath } from "../../src/chess/tree";
import { transpositionsOf } from "../../src/components/notation/transpositions";
import { treeOf } from "../support/trees";

describe("transpositions", () => {
  // Main line 1. e4 e5 2. Nf3 Nc6 3. Bb5 with the first moves 1. d4, 1. Nf3 and 1. c4 beside
  // it; 1. Nf3 Nc6 2. e4 e5 reaches the position after 2... Nc6 (en passant aside) and 3. Bb5
  // follows it there.
  const root = treeOf("e4 ( d4 ) ( Nf3 Nc6 e4 e5 Bb5 ) ( c4 ) e5 Nf3 Nc6 Bb5");
  const map = transpositionsOf(root);
  const target = (path: number[]) => map.get(nodeAtPath(root, path)) ?? null;

  it("points each variation move at the first node of its position in tree order", () => {
    const cases: [string, number[], number[] | null][] = [
      ["the variation's 2... e5 leads to the main line's 2... Nc6", [2, 0, 0, 0], [0, 0, 0, 0]],
      ["and its 3. Bb5 to the main line's 3. Bb5", [2, 0, 0, 0, 0], [0, 0, 0, 0, 0]],
      ["a variation move of a new position has none", [2, 0], null],
      ["a main-line move never has one", [0, 0, 0, 0], null],
      ["a side move elsewhere has none", [3], null],
    ];
    for (const [name, path, expected] of cases) expect(target(path), name).toEqual(expected);
    expect(map.size).toBe(2);
  });

  it("is built once per tree and again for an edited one", () => {
    expect(transpositionsOf(root)).toBe(map);
    const edited = { ...root, children: root.children.slice(0, 1) };
    expect(transpositionsOf(edited).size).toBe(0);
  });
});
