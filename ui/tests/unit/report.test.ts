// The report's evaluation graph, engine choice and options, and the check that an analysis
// lands only on the game it analysed.
import { describe, expect, it } from "vitest";
import type { Score } from "../../src/chess/evaluation";
import { buildTreeFromTokens } from "../../src/chess/pgn";
import { INITIAL_FEN, mainlineNodes, rootHalfMoves, type TreeNode } from "../../src/chess/tree";
import { graphPoints, splitOffset } from "../../src/components/report/graph";
import {
  analysisOptionsOf,
  chooseEngine,
  isSameGame,
  reportLimit,
  uciOptionsOf,
} from "../../src/components/report/gameAnalysis";
import { reportFormError } from "../../src/components/report/ReportDialog";
import type { EngineRecord } from "../../src/state/records";
import { treeOf } from "../support/trees";

const cp = (value: number, wdl: [number, number, number] | null = null): Score => ({
  value: { type: "cp", value },
  wdl,
});
const mate = (value: number): Score => ({ value: { type: "mate", value }, wdl: null });

/** The main line of `moves` from `fen` with the given scores on its moves, in order. */
function scored(moves: string, scores: (Score | null)[], fen = INITIAL_FEN): TreeNode {
  const tokens = moves
    .split(/\s+/)
    .filter(Boolean)
    .map((value) => ({ type: "San" as const, value }));
  const root = buildTreeFromTokens(tokens, fen, rootHalfMoves(fen)).root;
  mainlineNodes(root)
    .slice(1)
    .forEach(({ node }, i) => (node.score = scores[i] ?? null));
  return root;
}

const values = (root: TreeNode) => graphPoints(root).map((p) => (p.cp === null ? null : Number(p.cp.toFixed(3))));

describe("the evaluation graph", () => {
  it.each<[string, TreeNode, (number | null)[]]>([
    ["centipawns on the logistic curve", scored("e4 e5", [cp(0), cp(-250)]), [0, -0.462]],
    ["mates of either sign at the ends", scored("e4 e5", [mate(3), mate(-2)]), [1, -1]],
    // Fool's mate: the engine never scores the mated position; the board decides it.
    [
      "an unscored checkmate of White",
      scored("f3 e5 g4 Qh4#", [cp(-50), cp(-60), cp(-400), null]),
      [-0.1, -0.119, -0.664, -1],
    ],
    [
      "an unscored checkmate of Black",
      scored("e4 e5 Bc4 Nc6 Qh5 Nf6 Qxf7#", [cp(30), cp(30), cp(20), cp(20), cp(10), cp(600), null]),
      [0.06, 0.06, 0.04, 0.04, 0.02, 0.834, 1],
    ],
    ["a stalemate at 0", scored("Qb6", [null], "k7/8/8/2Q5/8/8/8/K7 w - - 0 1"), [0]],
    ["gaps left where a move has no score", scored("e4 e5 Nf3", [cp(100), null, cp(80)]), [0.197, null, 0.159]],
    ["nothing scored: no values", scored("e4 e5 Nf3", []), [null, null, null]],
  ])("%s", (_, root, expected) => {
    expect(values(root)).toEqual(expected);
  });

  it("labels each point with its number, SAN and symbols, Black's moves with dots", () => {
    const root = scored("e5 Nf3", [], "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    mainlineNodes(root)[2].node.annotations = ["?!"];
    expect(graphPoints(root).map((p) => p.label)).toEqual(["1... e5", "2. Nf3?!"]);
  });

  it("carries the WDL thousandths, and none for a score without them", () => {
    const points = graphPoints(scored("e4 e5", [cp(20, [300, 600, 100]), cp(0)]));
    expect(points.map((p) => [p.white, p.draw, p.black])).toEqual([
      [300, 600, 100],
      [null, null, null],
    ]);
  });

  it.each<[string, (number | null)[], number]>([
    ["both signs", [0.5, -0.25, null], 2 / 3],
    ["all above zero", [0.2, 0.6], 1],
    ["all below or at zero", [-0.2, 0], 0],
    ["no value at all", [null, null], 0],
  ])("splits the fill for %s", (_, cps, offset) => {
    const points = cps.map((value) => ({ cp: value }) as ReturnType<typeof graphPoints>[number]);
    expect(splitOffset(points)).toBeCloseTo(offset, 6);
  });
});

describe("the analysis request", () => {
  const engines: EngineRecord[] = [
    { type: "lichess", name: "Cloud", url: "https://x" },
    {
      type: "local",
      name: "A",
      path: "/e/a",
      settings: [
        { name: "Threads", value: 2 },
        { name: "Ponder", value: null },
      ],
    },
    { type: "local", name: "B", path: "/e/b" },
  ];

  it.each<[string, string, string | null]>([
    ["keeps a stored local engine", "/e/b", "B"],
    ["falls back to the first local engine", "/e/gone", "A"],
  ])("%s", (_, stored, name) => {
    expect(chooseEngine(engines, stored)?.name ?? null).toBe(name);
  });

  it("chooses none without local engines", () => {
    expect(chooseEngine([engines[0]], "")).toBeNull();
  });

  it("passes the settings as texts and tells the engine of a Chess960 game once", () => {
    expect(uciOptionsOf(engines[1], false)).toEqual([
      { name: "Threads", value: "2" },
      { name: "Ponder", value: "" },
    ]);
    expect(uciOptionsOf(engines[1], true).at(-1)).toEqual({ name: "UCI_Chess960", value: "true" });
    const own = { ...engines[2], settings: [{ name: "UCI_Chess960", value: false }] };
    expect(uciOptionsOf(own, true)).toEqual([{ name: "UCI_Chess960", value: "false" }]);
  });

  it.each<[string, { engine: string; novelty: boolean }, string | null, string | null]>([
    ["no engine", { engine: "", novelty: false }, null, "Board.Analysis.EngineRequired"],
    ["novelties without a reference database", { engine: "/e/a", novelty: true }, null, "Board.Analysis.RefDBRequired"],
    ["novelties with a reference database", { engine: "/e/a", novelty: true }, "/db/r.db3", null],
    ["no novelties", { engine: "/e/a", novelty: false }, null, null],
  ])("the report form with %s answers %s", (_, values, referenceDb, error) => {
    const settings = { ...values, reversed: true, goMode: { t: "Depth" as const, c: 1 } };
    expect(reportFormError(settings, referenceDb)).toBe(error);
  });

  it("reads a stored limit as a known kind with a count of at least 1", () => {
    expect(reportLimit({ t: "Depth", c: 12 })).toEqual({ t: "Depth", c: 12 });
    expect(reportLimit({ t: "Infinite" })).toEqual({ t: "Time", c: 1 });
    expect(reportLimit({ t: "Nodes", c: 0 })).toEqual({ t: "Nodes", c: 1 });
  });

  it("annotates novelties only with a reference database, and sends the main line as UCI", () => {
    const root = treeOf("e4 e5 Nf3 ( Nc3 ) Nc6 Bc4 Nf6 O-O");
    const settings = { novelty: true, reversed: false };
    expect(analysisOptionsOf(root, false, settings, null)).toMatchObject({
      annotateNovelties: false,
      referenceDb: null,
    });
    expect(analysisOptionsOf(root, false, settings, "/db/ref.db3")).toEqual({
      annotateNovelties: true,
      fen: root.fen,
      referenceDb: "/db/ref.db3",
      reversed: false,
      moves: ["e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "e1g1"],
    });
  });

  it.each<[string, string, string | null, boolean]>([
    ["the same game", "e4 e5 Nf3", null, true],
    ["the game with moves added at its end", "e4 e5 Nf3 Nc6", null, true],
    ["the game with a variation added", "e4 e5 ( c5 ) Nf3", null, true],
    ["another main line", "e4 c5 Nf3", null, false],
    ["a shorter main line", "e4 e5", null, false],
    ["another start position", "e4 e5 Nf3", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w Qkq - 0 1", false],
  ])("an analysis of 1. e4 e5 2. Nf3 fits %s: %s", (_, moves, fen, fits) => {
    const analysed = analysisOptionsOf(treeOf("e4 e5 Nf3"), false, { novelty: false, reversed: true }, null);
    const root = treeOf(moves);
    if (fen) root.fen = fen;
    expect(isSameGame(analysed, root, false)).toBe(fits);
  });
});
