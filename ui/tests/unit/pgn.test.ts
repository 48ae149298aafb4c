// The game's PGN form, read through the core's lex_pgn and written back.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { commands } from "../../src/bindings";
import { connectBridge } from "../../src/bridge";
import {
  MAX_VARIATION_DEPTH,
  parsePgn,
  readPgn,
  skippedMoveLabel,
  writeGamePgn,
  type WriteOptions,
} from "../../src/chess/pgn";
import { mainlineNodes, nodeAtPath, openingNameAt } from "../../src/chess/tree";
import { Chess } from "chessops/chess";
import { makeFen } from "chessops/fen";
import { makeSan } from "chessops/san";
import type { NormalMove } from "chessops/types";
import { newNode, type TreeNode } from "../../src/chess/tree";
import { startBridge, type RunningBridge } from "../support/bridge.mjs";

const fixture = readFileSync("tests/fixtures/annotated.pgn", "utf8");
const everything = (headers: WriteOptions["headers"]): WriteOptions => ({
  headers,
  glyphs: true,
  comments: true,
  variations: true,
  extraMarkups: true,
});

let bridge: RunningBridge;
beforeAll(async () => {
  bridge = await startBridge();
  connectBridge(bridge.url);
});
afterAll(async () => {
  await bridge.stop();
});

describe("reading a game", () => {
  it("builds the tree, headers and markups of the file", async () => {
    const { tree, skipped } = await readPgn(fixture);
    const { headers, root } = tree;
    expect(headers).toMatchObject({
      event: 'Club "Open" C:\\chess',
      white: "Berg, A.",
      result: "*",
      eco: "B20",
      start: [],
      fen: "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 20",
    });
    expect(headers.extra).toEqual([
      { tag: "Annotator", value: "Sand" },
      { tag: "PlyCount", value: "8" },
    ]);
    expect(tree.position).toEqual([]);
    expect(root.halfMoves).toBe(1);
    expect(root.comment).toBe("Game starts after 1. e4");
    expect(mainlineNodes(root).map(({ node }) => node.san)).toEqual([
      null,
      "c5",
      "Nf3",
      "d6",
      "d4",
      "cxd4",
      "Nxd4",
      "Nf6",
    ]);
    const c5 = nodeAtPath(root, [0]);
    expect(c5).toMatchObject({ comment: "a common reply\n\na second thought", clock: 5400 });
    expect(c5.score).toEqual({ value: { type: "cp", value: 29 }, wdl: null });
    expect(nodeAtPath(root, [0, 0]).annotations).toEqual(["!", "+-"]);
    // The variation, the one nested before its second move, and the glyph pair 23 read as 22.
    const [nf3, nc3, c3] = c5.children;
    expect([nf3.san, nc3.san, c3.san]).toEqual(["Nf3", "Nc3", "c3"]);
    expect(c3).toMatchObject({ commentBefore: "the quiet" });
    expect(nc3.children[0]).toMatchObject({ san: "Nc6", annotations: ["⨀"] });
    expect(nodeAtPath(root, [0, 0, 0]).shapes).toEqual([
      { orig: "d4", brush: "green" },
      { orig: "d2", dest: "d4", brush: "red" },
      { orig: "e7", dest: "e5", brush: "green" },
    ]);
    // The illegal queen move is skipped; the next move plays from the same position.
    expect(skipped).toEqual([{ san: "Qh5", halfMoves: 5 }]);
    expect(skippedMoveLabel(skipped[0])).toBe("3. Qh5");
    const cxd4 = nodeAtPath(root, [0, 0, 0, 0, 0]);
    expect(cxd4).toMatchObject({ san: "cxd4", clock: 59.5, score: { value: { type: "mate", value: -3 } } });
    expect(nodeAtPath(root, [0, 0, 0, 0, 0, 0]).annotations).toEqual(["N"]);
  });

  it("reads a game whose movetext holds empty lines whole, and writes it whole", async () => {
    const text = readFileSync("../tests/fixtures/pgn/blank_lines/example.pgn", "utf8");
    const { tree, skipped } = await readPgn(text);
    expect(skipped).toEqual([]);
    const line = mainlineNodes(tree.root).map(({ node }) => node);
    expect(line.map((node) => node.san)).toEqual([null, "e4", "e5", "Nf3", "Nc6", "Bb5", "a6"]);
    expect(tree.root.comment).toBe("An opening comment on its own line.");
    expect(line[3].comment).toBe("A long note between moves.");
    expect(line[4].children.map((node) => node.san)).toEqual(["Bb5", "Bc4"]);
    expect(line[4].children[1].comment).toBe("the other bishop");
    expect(tree.headers.result).toBe("1-0");

    const written = writeGamePgn(tree.root, everything(tree.headers));
    expect((await parsePgn(written)).root).toEqual(tree.root);
    const file = `${bridge.home}/blank-lines.pgn`;
    writeFileSync(file, text + "\n" + written + "\n");
    expect(await commands.countPgnGames(file)).toEqual({ status: "ok", data: 2 });
  });

  it("keeps a comment after the result, and lists a move after it as skipped", async () => {
    const { tree, skipped } = await readPgn("1. e4 e5 1-0\n\n{A closing note.}\n\n2. Nf3\n");
    expect(mainlineNodes(tree.root).map(({ node }) => node.san)).toEqual([null, "e4", "e5"]);
    expect(tree.root.children[0].children[0].comment).toBe("A closing note.");
    // After the result and an empty line, the next game begins: its move is no part of this one.
    expect(skipped).toEqual([]);
    const more = await readPgn("1. e4 e5 1-0 {A closing note.} 2. Nf3");
    expect(more.skipped).toEqual([{ san: "Nf3", halfMoves: 3 }]);
  });

  it("refuses variations nested deeper than it can walk, in words", async () => {
    const nested = (depth: number) => "1. e4 " + "(1. d4 ".repeat(depth) + ")".repeat(depth) + " *";
    await expect(readPgn(nested(10000))).rejects.toThrow(`nested more than ${MAX_VARIATION_DEPTH} deep`);
    const { tree } = await readPgn(nested(MAX_VARIATION_DEPTH));
    expect(tree.root.children.map((child) => child.san)).toEqual(["e4", ...Array(MAX_VARIATION_DEPTH).fill("d4")]);
  });

  it("takes the result from the movetext and reads a game from a given position", async () => {
    expect((await parsePgn('[Result "1-0"]\n\n1. e4 *')).headers.result).toBe("*");
    const tree = await parsePgn("1... e5 2. Nf3", " 4k3/8/8/8/8/8/4P3/4K3 b - - 0 1 ");
    expect(tree.root.fen).toBe("4k3/8/8/8/8/8/4P3/4K3 b - - 0 1");
    expect(tree.headers.fen).toBe(tree.root.fen);
    expect(tree.root.children).toEqual([]);
  });
});

describe("writing a game", () => {
  it("writes what it read, stable after one pass, and the core counts one game", async () => {
    const first = await parsePgn(fixture);
    const written = writeGamePgn(first.root, everything(first.headers));
    expect(written).toContain('[Event "Club \\"Open\\" C:\\\\chess"]');
    expect(written).toContain('[Annotator "Sand"]\n[PlyCount "8"]\n[SetUp "1"]\n');
    expect(written).toContain("{Game starts after 1. e4} 1... c5 {[%eval +0.29] [%clk 1:30:00] a common reply");
    expect(written).toContain("2. Nf3! $18 (2. Nc3 {closed} Nc6 $22) ({the quiet} 2. c3 d5) d6");
    expect(written).toContain("3. d4! $2 cxd4 {[%eval #-3] [%clk 0:00:59.5]} 4. Nxd4 $146 Nf6 *");
    const second = await parsePgn(written);
    expect(second.root).toEqual(first.root);
    expect(second.headers).toEqual(first.headers);
    expect(writeGamePgn(second.root, everything(second.headers))).toBe(written);

    const file = `${bridge.home}/written.pgn`;
    writeFileSync(file, written + "\n\n" + written + "\n");
    expect(await commands.countPgnGames(file)).toEqual({ status: "ok", data: 2 });
    // A peer reader finds nothing to report in either game.
    const peer = spawnSync("/usr/games/pgn-extract", ["-r", "-s", file], { encoding: "utf8" });
    expect(peer.status).toBe(0);
    expect(peer.stderr + peer.stdout).toBe("");
  });

  it("keeps comment text and tag values from breaking the game or its file", async () => {
    const tree = await parsePgn("1. e4 e5");
    tree.root.children[0].comment = 'ends } early\n[Event "split"]';
    tree.headers.white = "two\nlines";
    const written = writeGamePgn(tree.root, everything(tree.headers));
    const movetext = written.slice(written.indexOf("\n\n"));
    expect(movetext.split("\n").filter((line) => line.startsWith("["))).toEqual([]);
    const back = await parsePgn(written);
    expect(back.headers.white).toBe("two lines");
    expect(back.root.children[0].comment).toBe('ends ) early\n [Event "split"]');
    expect(back.root.children[0].children[0].san).toBe("e5");
  });

  it("numbers, glyphs and markups as the options ask", async () => {
    const tree = await parsePgn("1. e4! $18 {[%csl Ge4][%cal Re2e4]abc} e5 (1... c5) 2. Nf3");
    const pick = (options: Partial<WriteOptions>) => writeGamePgn(tree.root, { ...everything(null), ...options });
    expect(pick({})).toBe("1. e4! $18 {[%csl Ge4][%cal Re2e4]abc} e5 (1... c5) 2. Nf3");
    expect(pick({ glyphs: false, comments: false, extraMarkups: false, variations: false })).toBe("1. e4 e5 2. Nf3");
    expect(pick({ glyphs: false, comments: false, extraMarkups: false, path: [0, 1] })).toBe("1. e4 c5");
    expect(pick({ path: [] })).toBe("");
  });
});

/**
 * A long game with a three-move variation at every move, a comment on every tenth and a glyph
 * on every seventh, written as the writer writes: its text, and its tree built beside it with
 * chessops alone.
 */
function longGame(plies: number) {
  let seed = 11;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const pick = (pos: Chess, avoid?: NormalMove): NormalMove | null => {
    const moves: NormalMove[] = [];
    for (const [from, squares] of pos.allDests())
      for (const to of squares) {
        const promotion =
          pos.board.get(from)?.role === "pawn" && (to >> 3 === 7 || to >> 3 === 0) ? "queen" : undefined;
        if (avoid?.from !== from || avoid?.to !== to) moves.push(promotion ? { from, to, promotion } : { from, to });
      }
    return moves[Math.floor(random() * moves.length)] ?? null;
  };
  const play = (pos: Chess, move: NormalMove, halfMoves: number) => {
    const san = makeSan(pos, move);
    const after = pos.clone();
    after.play(move);
    return { after, node: newNode({ fen: makeFen(after.toSetup()), move, san, halfMoves }) };
  };
  const number = (halfMoves: number, first: boolean) =>
    halfMoves % 2 === 1 ? `${Math.ceil(halfMoves / 2)}. ` : first ? `${halfMoves / 2}... ` : "";
  const root = newNode({ fen: makeFen(Chess.default().toSetup()), move: null, san: null, halfMoves: 0 });
  let text = "";
  let pos = Chess.default();
  let parent: TreeNode = root;
  for (let ply = 1; ply <= plies && !pos.isEnd(); ply++) {
    const move = pick(pos)!;
    const { after, node } = play(pos, move, ply);
    if (ply % 7 === 0) node.annotations = ["!"];
    if (ply % 10 === 0) node.comment = `Move ${ply}: **plans**, see https://example.org/${ply}`;
    parent.children.push(node);
    text += number(ply, ply === 1) + node.san + (ply % 7 === 0 ? "!" : "") + " ";
    if (node.comment) text += `{${node.comment}} `;
    let line = "";
    let at = pos;
    let from: TreeNode = parent;
    for (let k = 0; k < 3 && !at.isEnd(); k++) {
      const branch = pick(at, k === 0 ? move : undefined);
      if (!branch) break;
      const step = play(at, branch, ply + k);
      from.children.push(step.node);
      line += number(ply + k, k === 0) + step.node.san + " ";
      at = step.after;
      from = step.node;
    }
    if (line) text += `(${line.trim()}) `;
    pos = after;
    parent = node;
  }
  return { text: text.trim(), root };
}

describe("a long game", () => {
  it("reads every move, comment, glyph and variation, and writes the same text back", async () => {
    const { text, root } = longGame(500);
    const { tree, skipped } = await readPgn(text);
    expect(skipped).toEqual([]);
    expect(tree.root).toEqual(root);
    expect(writeGamePgn(tree.root, everything(null))).toBe(text);
  });

  it.each([
    ["a mate written without its sign", "1. f3 e5 2. g4 Qh4", ["f3", "e5", "g4", "Qh4#"]],
    ["a mate written as a check", "1. f3 e5 2. g4 Qh4+", ["f3", "e5", "g4", "Qh4#"]],
    ["a check written without its sign", "1. e4 f5 2. Qh5", ["e4", "f5", "Qh5+"]],
    [
      "a stalemate, which takes no sign",
      "1. e3 a5 2. Qh5 Ra6 3. Qxa5 h5 4. h4 Rah6 5. Qxc7 f6 6. Qxd7 Kf7 7. Qxb7 Qd3 8. Qxb8 Qh7 9. Qxc8 Kg6 10. Qe6+",
      "e3 a5 Qh5 Ra6 Qxa5 h5 h4 Rah6 Qxc7 f6 Qxd7+ Kf7 Qxb7 Qd3 Qxb8 Qh7 Qxc8 Kg6 Qe6".split(" "),
    ],
  ])("writes the sign a move deserves: %s", async (_, text, sans) => {
    const { root } = await parsePgn(text);
    expect(mainlineNodes(root).map(({ node }) => node.san)).toEqual([null, ...sans]);
  });
});

describe("opening names", () => {
  it("names a position by itself or by its nearest named ancestor", async () => {
    const { root } = await parsePgn("1. e4 c5 2. Qh5 Qa5 3. Qh3 Qd8 4. Qh5");
    const sicilian = await openingNameAt(root, [0, 0]);
    expect(sicilian).toMatch(/Sicilian/);
    expect(await openingNameAt(root, [0, 0, 0, 0, 0, 0, 0])).toMatch(/Sicilian/);
    const endgame = await parsePgn("1. e4", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    expect(await openingNameAt(endgame.root, [0])).toBe("");
  });
});
