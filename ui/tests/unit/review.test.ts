// Reviews from scores and from an analysis, their arrows and mistake steps, and the review
// page's search (against the real core, over a database of three players) and game text.
import { copyFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type BestMoves, commands, type MoveAnalysis, type NormalizedGame } from "../../src/bindings";
import { connectBridge } from "../../src/bridge";
import { allOpeningFamilyIds } from "../../src/chess/openingFamilies";
import { buildTreeFromTokens, parsePgn } from "../../src/chess/pgn";
import type { Score } from "../../src/chess/evaluation";
import { INITIAL_FEN, mainlineNodes, mainlineUciMoves, rootHalfMoves, type TreeNode } from "../../src/chess/tree";
import {
  mistakeTarget,
  type ReviewMove,
  reviewArrows,
  reviewFromAnalysis,
  reviewFromScores,
} from "../../src/components/review/review";
import { reviewGamePgn, reviewQuery } from "../../src/components/review/reviewSearch";
import { defaultReviewFilters, type ReviewFilters } from "../../src/state/review";
import { type RunningBridge, startBridge } from "../support/bridge.mjs";

const cp = (value: number): Score => ({ value: { type: "cp", value }, wdl: null });
const BLACK_FIRST = "r1bqkbnr/pp1ppppp/2n5/2p5/3PP3/5N2/PPP2PPP/RNBQKB1R b KQkq d3 0 3";

function line(moves: string, fen = INITIAL_FEN): TreeNode {
  const tokens = moves
    .split(/\s+/)
    .filter(Boolean)
    .map((value) => ({ type: "San" as const, value }));
  return buildTreeFromTokens(tokens, fen, rootHalfMoves(fen)).root;
}

function withScores(root: TreeNode, scores: (number | null)[]): TreeNode {
  mainlineNodes(root)
    .slice(1)
    .forEach(({ node }, i) => (node.score = scores[i] === null || scores[i] === undefined ? null : cp(scores[i]!)));
  return root;
}

const best = (score: number, uci: string): BestMoves => ({
  nodes: 1,
  depth: 1,
  score: { value: { type: "cp", value: score }, wdl: null },
  uciMoves: [uci],
  sanMoves: [],
  multipv: 1,
  nps: 1,
});
const entry = (...lines: BestMoves[]): MoveAnalysis => ({ best: lines, novelty: false, is_sacrifice: false });
const summary = (moves: ReviewMove[]) => moves.map((m) => [m.playedMove, m.classification, Math.round(m.cpLoss)]);

describe("a review from the tree's scores", () => {
  it("judges each move against the previous scored one, an unscored move as good", () => {
    const review = reviewFromScores(withScores(line("e4 e5 Nf3 Nc6 Bb5"), [30, 40, null, 400, 380]))!;
    expect(summary(review.moves)).toEqual([
      ["e4", "best", 0],
      ["e5", "excellent", 10],
      ["Nf3", "good", 0],
      ["Nc6", "blunder", 360],
      ["Bb5", "good", 20],
    ]);
    expect(review.white.counts).toMatchObject({ best: 1, good: 2, blunder: 0 });
    expect(review.black.counts).toMatchObject({ excellent: 1, blunder: 1 });
    expect(review.black.averageCPL).toBeCloseTo(185, 6);
    expect(review.white.totalMoves).toBe(3);
    expect(Object.keys(review.white.counts)).toHaveLength(10);
  });

  it("gives a game that starts with Black to move its first move to Black", () => {
    const review = reviewFromScores(withScores(line("cxd4 Nxd4 Qb6", BLACK_FIRST), [-20, -20, 120]))!;
    expect(review.moves.map((m) => m.halfMoves)).toEqual([2, 3, 4]);
    expect(review.black.totalMoves).toBe(2);
    expect(review.white.totalMoves).toBe(1);
    expect(review.black.counts).toMatchObject({ best: 1, mistake: 1 });
    expect(review.white.counts.best).toBe(1);
  });

  it.each<[string, TreeNode]>([
    ["no move loses anything", withScores(line("e4 e5"), [0, 0])],
    ["nothing is scored", line("e4 e5")],
    ["there is no move", line("")],
  ])("makes no review when %s", (_, root) => {
    expect(reviewFromScores(root)).toBeNull();
  });
});

describe("a review from an analysis", () => {
  it("takes the best moves before each move and leaves out the move without a position after it", () => {
    // Fool's mate: the mated position is not analysed, so the mating move has no entry after it.
    const root = line("f3 e5 g4 Qh4#");
    const analysis = [
      entry(best(20, "e2e4"), best(10, "d2d4")),
      entry(best(-60, "e7e5")),
      entry(best(-50, "d2d4"), best(-70, "b1c3")),
    ];
    const review = reviewFromAnalysis(root, analysis)!;
    expect(summary(review.moves)).toEqual([
      ["f3", "inaccuracy", 80],
      ["e5", "excellent", 10],
    ]);
    expect(review.moves.map((m) => m.bestMoves)).toEqual([["e2e4", "d2d4"], ["e7e5"]]);
  });

  it("counts Black's first move for Black, and makes no review without a loss", () => {
    const root = line("cxd4 Nxd4 Qb6", BLACK_FIRST);
    const even = [entry(best(0, "c5d4")), entry(best(0, "f3d4")), entry(best(0, "d8b6")), entry(best(0, "d4b3"))];
    expect(reviewFromAnalysis(root, even)).toBeNull();
    const lossy = [
      entry(best(0, "c5d4")),
      entry(best(120, "f3d4")),
      entry(best(120, "d8b6")),
      entry(best(120, "d4b3")),
    ];
    const review = reviewFromAnalysis(root, lossy)!;
    expect(review.black.counts.mistake).toBe(1);
    expect(review.black.totalMoves).toBe(2);
    expect(review.white.totalMoves).toBe(1);
  });
});

describe("review arrows", () => {
  const settings = { showBestMove: true, showMultiple: false };
  const moveOf = (played: string, classification: ReviewMove["classification"], bestMoves: string[]) => {
    const root = line(played);
    const review = reviewFromScores(withScores(root, [0]))!;
    return { ...review?.moves[0], classification, bestMoves } as ReviewMove;
  };

  it("leaves out the played move, castling compared as the engine writes it", () => {
    const root = line("e4 e5 Nf3 Nc6 Bc4 Nf6 O-O");
    const scoresAt = [20, 20, 20, 20, 20, 20, -150];
    const castle = reviewFromScores(withScores(root, scoresAt))!.moves[6];
    expect(castle.playedUci).toBe("e1g1");
    const arrows = reviewArrows(
      { ...castle, bestMoves: ["e1g1", "d2d3", "b1c3"] },
      { ...settings, showMultiple: true },
    );
    expect(arrows.map((a) => [a.orig, a.dest, a.brush, a.modifiers?.lineWidth])).toEqual([
      ["d2", "d3", "red", 10],
      ["b1", "c3", "paleRed", 7],
    ]);
  });

  it.each<[ReviewMove["classification"], typeof settings, string[]]>([
    ["inaccuracy", settings, ["yellow"]],
    ["good", settings, ["green"]],
    ["book", settings, []],
    ["best", settings, []],
    ["blunder", { showBestMove: false, showMultiple: true }, []],
  ])("a move judged %s with %j draws %j", (classification, chosen, brushes) => {
    const arrows = reviewArrows(moveOf("a3", classification, ["e2e4", "d2d4"]), chosen);
    expect(arrows.map((a) => a.brush)).toEqual(brushes);
  });
});

describe("stepping through mistakes", () => {
  const review = reviewFromScores(withScores(line("e4 e5 Nf3 f6 Nxe5 fxe5"), [20, 20, 20, 120, 90, 600]))!;
  it.each<[string, number[], Parameters<typeof mistakeTarget>[2], number[] | null]>([
    ["first", [0, 0], "first", [0, 0, 0, 0]],
    ["last", [], "last", [0, 0, 0, 0, 0, 0]],
    ["next from the start", [], "next", [0, 0, 0, 0]],
    ["next at the last mistake: stays", [0, 0, 0, 0, 0, 0], "next", null],
    ["previous from the end", [0, 0, 0, 0, 0, 0], "previous", [0, 0, 0, 0]],
    ["previous at the first: stays", [0, 0, 0, 0], "previous", null],
  ])("%s", (_, position, step, target) => {
    expect(mistakeTarget(review, position, step)).toEqual(target);
  });
});

describe("the review page's search", () => {
  let bridge: RunningBridge;
  let db: string;
  let ids: Record<string, number>;
  beforeAll(async () => {
    bridge = await startBridge();
    connectBridge(bridge.url);
    const folder = mkdtempSync(join(tmpdir(), "tarvenel-review-"));
    const pgn = join(folder, "three.pgn");
    copyFileSync("tests/fixtures/review/three-players.pgn", pgn);
    db = join(folder, "three.db3");
    expect((await commands.convertPgn(pgn, db, null, "Three players", null)).status).toBe("ok");
    const players = await commands.getPlayers(db, {
      options: { skipCount: true, page: 1, pageSize: 10, sort: "name", direction: "asc" },
      name: null,
      range: null,
    });
    if (players.status !== "ok") throw new Error(players.error);
    ids = Object.fromEntries(players.data.data.map((p) => [p.name, p.id]));
  });
  afterAll(() => bridge.stop());

  const found = async (filters: Partial<ReviewFilters>, page = 1, pageSize = 25) => {
    const answer = await commands.getGames(
      db,
      reviewQuery({ ...defaultReviewFilters(), ...filters }, { page, pageSize }),
    );
    if (answer.status !== "ok") throw new Error(answer.error);
    return { games: answer.data.data.map((g) => `${g.white}-${g.black}`), count: answer.data.count };
  };

  it.each<[string, () => Partial<ReviewFilters>, string[]]>([
    ["every game, newest first", () => ({}), ["Anna-Clara", "Boris-Anna", "Clara-Anna", "Boris-Clara", "Anna-Boris"]],
    ["one player on either side", () => ({ player1: ids.Clara }), ["Anna-Clara", "Clara-Anna", "Boris-Clara"]],
    ["the second player alone", () => ({ player2: ids.Boris }), ["Boris-Anna", "Boris-Clara", "Anna-Boris"]],
    ["two players in either colour", () => ({ player1: ids.Anna, player2: ids.Boris }), ["Boris-Anna", "Anna-Boris"]],
    ["a result", () => ({ result: "0-1" }), ["Boris-Anna", "Boris-Clara", "Anna-Boris"]],
    ["dates", () => ({ startDate: "2023.02.01", endDate: "2023.03.31" }), ["Clara-Anna", "Boris-Clara"]],
    ["opening families", () => ({ openingFamilies: new Set(["sicilian"]) }), ["Anna-Clara", "Boris-Clara"]],
  ])("finds %s", async (_, filters, games) => {
    expect((await found(filters())).games).toEqual(games);
  });

  it("pages with the total count", async () => {
    expect(await found({}, 2, 2)).toEqual({ games: ["Clara-Anna", "Boris-Clara"], count: 5 });
  });

  it("sends no opening filter while every family is chosen", () => {
    expect(
      reviewQuery({ ...defaultReviewFilters(), openingFamilies: allOpeningFamilyIds() }, { page: 1, pageSize: 25 }),
    ).toMatchObject({ eco_ranges: null, sides: null, outcome: null });
  });

  it("writes a found game as PGN that reads back with its tags and start position", async () => {
    const answer = await commands.getGames(db, reviewQuery(defaultReviewFilters(), { page: 1, pageSize: 25 }));
    if (answer.status !== "ok") throw new Error(answer.error);
    const club = answer.data.data.find((g) => g.white === "Clara")!;
    const text = reviewGamePgn(club);
    expect(text.split("\n\n")[0].split("\n")).toEqual([
      '[Event "Winter Club"]',
      '[Site "Riga"]',
      '[Date "2023.03.12"]',
      '[Round "3"]',
      '[White "Clara"]',
      '[Black "Anna"]',
      '[Result "1/2-1/2"]',
      '[WhiteElo "2330"]',
      '[BlackElo "2210"]',
      '[ECO "C50"]',
    ]);
    expect(mainlineUciMoves((await parsePgn(text)).root, false)).toHaveLength(8);

    const late = answer.data.data.find((g) => g.white === "Anna" && g.black === "Clara")!;
    const lateText = reviewGamePgn(late);
    expect(lateText).toContain(`[FEN "${BLACK_FIRST}"]\n[SetUp "1"]`);
    const lateTree = await parsePgn(lateText);
    expect(lateTree.root.fen).toBe(BLACK_FIRST);
    expect(mainlineNodes(lateTree.root)[1].node.san).toBe("cxd4");
  });

  it("escapes quotes and backslashes in tag values, so the text reads back as it was", async () => {
    const game = {
      ...(await firstGame()),
      event: 'Club "Open" C:\\chess',
      white: 'O"Neil \\ B',
      site: "",
      date: null,
      round: null,
    };
    const text = reviewGamePgn(game);
    expect(text).toContain('[Event "Club \\"Open\\" C:\\\\chess"]\n[White "O\\"Neil \\\\ B"]');
    expect(text).not.toContain("[Site");
    const { headers } = await parsePgn(text);
    expect([headers.event, headers.white]).toEqual([game.event, game.white]);
  });

  const firstGame = async (): Promise<NormalizedGame> => {
    const answer = await commands.getGames(db, reviewQuery(defaultReviewFilters(), { page: 1, pageSize: 1 }));
    if (answer.status !== "ok") throw new Error(answer.error);
    return answer.data.data[0];
  };
});
