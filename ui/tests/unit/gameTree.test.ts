// The game tree's walkers and the evaluation arithmetic.
import { describe, expect, it } from "vitest";
import {
  classifyCpLoss,
  formatScore,
  gameStatistics,
  judgeMove,
  moveAccuracy,
  moverCp,
  winChance,
  type Score,
} from "../../src/chess/evaluation";
import { nagSymbol } from "../../src/chess/annotations";
import {
  allNodes,
  defaultTree,
  figurineSan,
  gameTitle,
  mainlineNodes,
  mainlineUciMoves,
  materialBalance,
  newNode,
  nodeAtPath,
  parseTypedMove,
  pathOfFen,
  pathPrecedes,
  positionKey,
  type TreeNode,
  uciMovesOfPath,
} from "../../src/chess/tree";
import { treeOf } from "../support/trees";

const cp = (value: number): Score => ({ value: { type: "cp", value }, wdl: null });
const mate = (value: number): Score => ({ value: { type: "mate", value }, wdl: null });

// 1. e4 e5 (1... c5 2. Nf3) 2. Nf3 Nc6 3. Bc4 Nf6 4. O-O, built as the reader builds it.
function fixtureRoot(): TreeNode {
  return treeOf("e4 e5 ( c5 Nf3 ) Nf3 Nc6 Bc4 Nf6 O-O");
}

describe("walkers", () => {
  const root = fixtureRoot();

  it("follow paths, lines and the whole tree", () => {
    const cases: [string, unknown, unknown][] = [
      ["node at [0, 1]", nodeAtPath(root, [0, 1]).san, "c5"],
      ["a path beyond the children stops at the last node", nodeAtPath(root, [0, 1, 5, 0]).san, "c5"],
      [
        "main line",
        mainlineNodes(root)
          .map((n) => n.node.san ?? "-")
          .join(" "),
        "- e4 e5 Nf3 Nc6 Bc4 Nf6 O-O",
      ],
      [
        "pre-order",
        allNodes(root)
          .map((n) => n.path.join(""))
          .slice(0, 5),
        ["", "0", "00", "000", "0000"],
      ],
      [
        "pre-order visits the variation after the main line",
        allNodes(root)
          .slice(-2)
          .map((n) => n.path.join("")),
        ["01", "010"],
      ],
      ["path of a FEN", pathOfFen(nodeAtPath(root, [0, 1, 0]).fen, root), [0, 1, 0]],
      ["path of an unknown FEN", pathOfFen("8/8/8/8/8/8/8/8 w - - 0 1", root), []],
      ["castling in standard chess", mainlineUciMoves(root, false).slice(-1), ["e1g1"]],
      ["castling in Chess960", mainlineUciMoves(root, true).slice(-1), ["e1h1"]],
      ["path with the next move", uciMovesOfPath(root, [0, 1], false, true), ["e2e4", "c7c5", "g1f3"]],
    ];
    for (const [name, got, want] of cases) expect(got, name).toEqual(want);
  });

  it("compare paths, keys, titles and material", () => {
    const cases: [string, unknown, unknown][] = [
      ["prefix precedes", pathPrecedes([0], [0, 1]), true],
      ["equal paths", pathPrecedes([0, 1], [0, 1]), true],
      ["longer does not precede its prefix", pathPrecedes([0, 1], [0]), false],
      ["first difference decides", pathPrecedes([0, 2, 0], [0, 1, 5]), false],
      ["position key", positionKey("8/8/8/8/8/8/8/K1k5 w - - 12 40"), "8/8/8/8/8/8/8/K1k5 w - -"],
      ["title of names", gameTitle({ white: "A", black: "?", event: "E" }), "A - ?"],
      ["title of an event", gameTitle({ white: "?", black: "", event: "E" }), "E"],
      ["unknown title", gameTitle({ white: "", black: "", event: "" }), "Unknown"],
      [
        "material",
        materialBalance("4k3/8/8/8/8/8/PP6/RQ2K3 w - - 0 1"),
        { pawn: 2, knight: 0, bishop: 0, rook: 1, queen: 1, diff: 16 },
      ],
      ["material of a bad FEN", materialBalance("nonsense"), null],
    ];
    for (const [name, got, want] of cases) expect(got, name).toEqual(want);
  });

  it("reads typed moves leniently", () => {
    const start = defaultTree().root.fen;
    const castle = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    const cases: [string, string, string | null][] = [
      ["e4", start, "e2e4"],
      ["g1f3", start, "g1f3"],
      ["nf3", start, "g1f3"],
      ["o-o", castle, "e1h1"],
      ["o-o-o", castle, "e1a1"],
      ["e1g1", castle, "e1h1"],
      ["e5", start, null],
      ["nf", start, null],
    ];
    for (const [text, fen, want] of cases) {
      const move = parseTypedMove(text, fen);
      const got =
        move &&
        `${"abcdefgh"[move.from % 8]}${Math.floor(move.from / 8) + 1}${"abcdefgh"[move.to % 8]}${Math.floor(move.to / 8) + 1}`;
      expect(got, text).toBe(want);
    }
  });

  it("starts a tree from the side to move, never the move number, and keeps clocks in seconds", () => {
    expect(defaultTree(" 4k3/8/8/8/8/8/8/4K3 b - - 0 20 ").root).toMatchObject({
      fen: "4k3/8/8/8/8/8/8/4K3 b - - 0 20",
      halfMoves: 1,
    });
    expect(newNode({ fen: "x", move: null, san: null, halfMoves: 3, clock: 61500 }).clock).toBe(61.5);
    expect([nagSymbol("$23"), nagSymbol("$1"), nagSymbol("$200")]).toEqual(["⨀", "!", ""]);
    expect(["Nxe5+", "exd5", "O-O", "Kf1"].map(figurineSan)).toEqual(["♘xe5+", "exd5", "O-O", "♔f1"]);
  });
});

describe("evaluation", () => {
  it("formats scores", () => {
    const cases: [Score | { value: { type: "dtz"; value: number }; wdl: null }, number, string][] = [
      [cp(0), 2, "0.00"],
      [cp(250), 2, "+2.50"],
      [cp(-40), 2, "-0.40"],
      [cp(37), 1, "+0.4"],
      [mate(3), 2, "+M3"],
      [mate(-3), 2, "-M3"],
      [{ value: { type: "dtz", value: -12 }, wdl: null }, 2, "DTZ12"],
    ];
    for (const [score, decimals, want] of cases) expect(formatScore(score, decimals)).toBe(want);
  });

  it("caps mates and tablebase wins, and scales win chance and accuracy", () => {
    expect(winChance(0)).toBe(50);
    expect(winChance(1000)).toBeCloseTo(97.5, 1);
    expect(moverCp(mate(3), "black")).toBe(-1000);
    expect(moverCp(mate(0), "white")).toBe(0);
    expect(moverCp(cp(5000), "white")).toBe(1000);
    expect(moverCp({ value: { type: "dtz", value: -7 }, wdl: null }, "black")).toBe(1000);
    expect(moveAccuracy(cp(30), cp(30), "white")).toBe(100);
    expect(moveAccuracy(cp(0), mate(-1), "white")).toBeLessThan(20);
  });

  it("classifies centipawn losses at the limits", () => {
    const cases: [number, string][] = [
      [0, "best"],
      [10, "excellent"],
      [11, "good"],
      [50, "good"],
      [51, "inaccuracy"],
      [100, "inaccuracy"],
      [101, "mistake"],
      [300, "mistake"],
      [301, "blunder"],
    ];
    for (const [loss, want] of cases) expect(classifyCpLoss(loss), String(loss)).toBe(want);
  });

  it("judges moves from the scores around them", () => {
    const lines = (first: Score, second: Score) => [
      { score: first, sanMoves: ["Nf3"] },
      { score: second, sanMoves: ["d4"] },
    ];
    const cases: [string, Parameters<typeof judgeMove>, string][] = [
      ["a large drop", [null, cp(0), cp(-300), "white", [], false, "e4"], "??"],
      ["a drop for Black is measured from Black", [null, cp(0), cp(300), "black", [], false, "e5"], "??"],
      ["a small drop", [null, cp(0), cp(-60), "white", [], false, "e4"], "?!"],
      ["a quiet move", [null, cp(20), cp(10), "white", lines(cp(20), cp(0)), false, "e4"], ""],
      [
        "the only good sacrifice, no gain",
        [cp(300), cp(300), cp(300), "white", lines(cp(300), cp(-200)), true, "Nf3"],
        "!!",
      ],
      [
        "the only good move with a gain",
        [cp(0), cp(300), cp(300), "white", lines(cp(300), cp(-200)), false, "Nf3"],
        "!",
      ],
      ["a sound sacrifice among equals", [null, cp(0), cp(-10), "white", lines(cp(0), cp(-10)), true, "d4"], "!?"],
    ];
    for (const [name, args, want] of cases) expect(judgeMove(...args), name).toBe(want);
  });

  it("sums each side's losses, accuracy and glyphs along the main line", () => {
    const root = fixtureRoot();
    expect(gameStatistics(defaultTree().root).white).toMatchObject({ cpl: 0, accuracy: 0 });
    const line = mainlineNodes(root).map((n) => n.node);
    line[1].score = cp(15);
    line[2].score = cp(115);
    line[2].annotations = ["?"];
    const stats = gameStatistics(root);
    // 1. e4 keeps the start's 0.15; 1... e5 gives White a pawn.
    expect(stats.white).toMatchObject({ cpl: 0, accuracy: 100 });
    expect(stats.black.cpl).toBe(100);
    expect(stats.black.accuracy).toBeLessThan(90);
    expect(stats.black.annotations).toMatchObject({ "?": 1, "!": 0 });
    line[2].score = cp(-200);
    expect(gameStatistics(root).black.cpl).toBe(0);
    line[2].score = null;
    expect(gameStatistics(root).black).toMatchObject({ cpl: null, accuracy: null });
  });
});
