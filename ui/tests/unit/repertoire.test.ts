// Repertoire training and building: the deck of a tree, its statistics and reviews with the
// real scheduler, the deck kept in storage across reviews and renames, and the missing-move
// search against a real reference database in the real core.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createStore } from "jotai";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { connectBridge } from "../../src/bridge";
import { commands } from "../../src/bindings";
import { defaultTree, INITIAL_FEN, nodeAtPath, type TreeNode } from "../../src/chess/tree";
import {
  buildDeck,
  deckScheduler,
  deckStats,
  findMissingMoves,
  newCard,
  pickDueCard,
  rateCard,
  type Rating,
  treeStats,
} from "../../src/components/repertoire/repertoire";
import { emptyRepertoirePgn, STARTER_REPERTOIRES } from "../../src/components/repertoire/starters";
import { readPgn } from "../../src/chess/pgn";
import { moveDecks, renameLinked } from "../../src/state/fileLinks";
import type { DeckCard, RepertoireDeck } from "../../src/state/records";
import { deckKey, deckSetting, missingMovesAtom } from "../../src/state/settings";
import { createTreeStore } from "../../src/state/gameStore";
import { missingSearchFamily, searchMissingMoves } from "../../src/components/repertoire/BuildPanel";
import { validatedStorage } from "../../src/state/storage";
import { validDeck } from "../../src/state/validators";
import { type RunningBridge, startBridge } from "../support/bridge.mjs";
import { treeOf } from "../support/trees";

let bridge: RunningBridge;
beforeAll(async () => {
  bridge = await startBridge();
  connectBridge(bridge.url);
});
afterAll(() => bridge.stop());
beforeEach(() => localStorage.clear());

const fenAt = (root: TreeNode, path: number[]) => nodeAtPath(root, path).fen;
const NOW = new Date("2026-03-01T12:00:00Z");
const DAY = 86_400_000;

describe("buildDeck", () => {
  const cases: {
    name: string;
    moves: string;
    colour: "white" | "black";
    start: number[];
    cards: [number[], string][];
  }[] = [
    {
      name: "White: the start position and after 1... e5, not after 2. Nf3",
      moves: "e4 e5 Nf3",
      colour: "white",
      start: [],
      cards: [
        [[], "e4"],
        [[0, 0], "Nf3"],
      ],
    },
    {
      name: "Black: the positions after White's moves",
      moves: "e4 e5 Nf3 Nc6",
      colour: "black",
      start: [],
      cards: [
        [[0], "e5"],
        [[0, 0, 0], "Nc6"],
      ],
    },
    {
      name: "a start path: nothing up to the start; a side line off before it keeps its card",
      moves: "e4 e5 ( c5 Nf3 ) Nf3 Nc6 Bc4",
      colour: "white",
      start: [0, 0, 0],
      cards: [
        [[0, 0, 0, 0], "Bc4"],
        [[0, 1], "Nf3"],
      ],
    },
    {
      name: "a position reached twice gives one card, the first met",
      moves: "e4 ( d4 d5 e4 e6 Nd2 ) e6 d4 d5 Nc3",
      colour: "white",
      start: [],
      cards: [
        [[], "e4"],
        [[0, 0], "d4"],
        [[0, 0, 0, 0], "Nc3"],
        [[1, 0], "e4"],
      ],
    },
  ];
  it.each(cases)("$name", ({ moves, colour, start, cards }) => {
    const root = treeOf(moves);
    const deck = buildDeck(root, colour, start, NOW);
    expect(deck.map((c) => [c.fen, c.answer])).toEqual(cards.map(([path, answer]) => [fenAt(root, path), answer]));
    expect(deck.every((c) => c.card.reps === 0 && c.card.state === 0 && c.card.due === NOW.toISOString())).toBe(true);
  });

  it("treeStats counts moves, line ends and the longest line", () => {
    expect(treeStats(treeOf("e4 e5 ( c5 Nf3 ) Nf3 Nc6 Bc4"))).toEqual({ total: 7, leafs: 2, depth: 5 });
    expect(treeStats(treeOf(""))).toEqual({ total: 0, leafs: 1, depth: 0 });
  });
});

/** A card with a review state: `due` in days from NOW. */
const card = (reps: number, dueDays: number): DeckCard => ({
  fen: `fen ${reps} ${dueDays}`,
  answer: "e4",
  card: { ...newCard(NOW), reps, due: new Date(NOW.getTime() + dueDays * DAY).toISOString() },
});

describe("deckStats and pickDueCard at a fixed instant", () => {
  it("counts unseen, due and practised cards and finds the next due instant", () => {
    const cards = [card(0, 0), card(2, -1), card(1, 3), card(3, -2)];
    expect(deckStats(cards, NOW)).toEqual({
      unseen: 1,
      due: 2,
      practiced: 1,
      total: 4,
      nextDue: new Date(NOW.getTime() - 2 * DAY),
    });
    expect(deckStats([], NOW)).toEqual({ unseen: 0, due: 0, practiced: 0, total: 0, nextDue: null });
  });

  it("picks the first card due, or a random one when none is", () => {
    const later = [card(1, 2), card(1, 5)];
    expect(pickDueCard([card(1, 1), card(2, -1), card(0, 0)], false, NOW)?.fen).toBe("fen 2 -1");
    // A card due at this very instant is due.
    expect(pickDueCard([card(1, 1), card(0, 0)], false, NOW)?.fen).toBe("fen 0 0");
    expect(pickDueCard(later, false, NOW)).toBeNull();
    expect(pickDueCard(later, true, NOW, () => 0.7)?.fen).toBe("fen 1 5");
    expect(pickDueCard([], true, NOW)).toBeNull();
  });
});

/** A deck in memory with a setter as the settings give one. */
function memoryDeck(positions: DeckCard[]) {
  let deck: RepertoireDeck = { positions, logs: [] };
  return { get: () => deck, set: (change: (d: RepertoireDeck) => RepertoireDeck) => (deck = change(deck)) };
}

describe("rateCard", () => {
  it("schedules a fixed sequence of ratings with the deck's weights, fuzz off", () => {
    const root = treeOf("e4 e5 Nf3");
    const deck = memoryDeck(buildDeck(root, "white", [], NOW));
    const scheduler = deckScheduler(false);
    // Each review at the instant the card became due.
    const ratings: Rating[] = [4, 4, 1, 2, 4];
    const seen = [];
    let at = NOW;
    for (const rating of ratings) {
      const current = deck.get().positions[1];
      rateCard(deck.set, 1, current, rating, { now: at, scheduler });
      const { card: next } = deck.get().positions[1];
      seen.push([next.state, next.reps, next.lapses, next.scheduled_days, Number(next.stability.toFixed(4))]);
      at = new Date(next.due);
    }
    expect(seen).toEqual([
      // Easy on a new card: the fourth weight is its stability, in days, at 90 % retention.
      [2, 1, 0, 11, 10.9355],
      // Easy when due: 10.9355 x (1 + e^w8 (11 - D) S^-w9 (e^(w10 (1 - R)) - 1) w16), D = w4 - w5.
      [2, 2, 0, 98, 97.6309],
      // Again: a lapse, relearnt in minutes.
      [3, 3, 1, 0, 7.4718],
      [3, 4, 1, 0, 7.4718],
      [2, 5, 1, 8, 7.4718],
    ]);
    const { positions, logs } = deck.get();
    expect(positions[0].card.reps).toBe(0);
    expect(logs.map((l) => [l.rating, l.fen])).toEqual(ratings.map((r) => [r, fenAt(root, [0, 0])]));
    expect(logs[0]).toMatchObject({ state: 0, due: NOW.toISOString(), review: NOW.toISOString(), elapsed_days: 0 });
  });
});

describe("the deck in storage", () => {
  it("reads back what training wrote, after reviews of every rating", () => {
    const store = createStore();
    const deck = deckSetting("/files/Italian.pgn", 0);
    store.set(deck, { positions: buildDeck(treeOf("e4 e5 Nf3 Nc6 Bc4"), "white", [], NOW), logs: [] });
    const set = (change: (d: RepertoireDeck) => RepertoireDeck) => store.set(deck, change);
    const ratings: Rating[] = [4, 2, 1, 4, 1, 3];
    ratings.forEach((rating, i) => {
      const index = i % 3;
      rateCard(set, index, store.get(deck).positions[index], rating, { now: new Date(NOW.getTime() + i * DAY) });
    });
    const text = localStorage.getItem(deckKey("/files/Italian.pgn", 0))!;
    const written = JSON.parse(text) as RepertoireDeck;
    expect(written.logs).toHaveLength(ratings.length);
    expect(written.positions[0].card.last_review).toBeTypeOf("string");
    expect(validDeck(written)).toBeDefined();
    // Read again as a fresh run reads it: not replaced by the empty deck, nothing rewritten.
    const read = validatedStorage<RepertoireDeck>("local", validDeck).getItem(deckKey("/files/Italian.pgn", 0), {
      positions: [],
      logs: [],
    });
    expect(read).toEqual(written);
    expect(localStorage.getItem(deckKey("/files/Italian.pgn", 0))).toBe(text);
  });

  it("refuses decks that do not fit, and keeps fields a later scheduler adds", () => {
    const good = { positions: [{ fen: "f", answer: "e4", card: newCard(NOW) }], logs: [] };
    expect(validDeck(good)).toBeDefined();
    const later = { ...good, positions: [{ ...good.positions[0], card: { ...newCard(NOW), learning_steps: 0 } }] };
    expect(validDeck(later)).toEqual(later);
    const broken = (change: Record<string, unknown>) => ({
      positions: [{ ...good.positions[0], card: { ...good.positions[0].card, ...change } }],
      logs: [],
    });
    for (const change of [{ due: "not a date" }, { reps: -1 }, { state: 4 }, { stability: null }])
      expect(validDeck(broken(change)), JSON.stringify(change)).toBeUndefined();
    expect(validDeck({ positions: [], logs: [{ rating: 4 }] })).toBeUndefined();
  });
});

describe("decks follow their file", () => {
  const stored = (path: string, game = 0) => localStorage.getItem(deckKey(path, game));

  it("moves the decks of a file, or of a folder's files, and no other", () => {
    const store = createStore();
    const deck = (path: string, game: number) => {
      const value = { positions: [{ fen: path, answer: "e4", card: newCard(NOW) }], logs: [] };
      localStorage.setItem(deckKey(path, game), JSON.stringify(value));
      return value;
    };
    const a0 = deck("/f/A-1.pgn", 0);
    const a2 = deck("/f/A-1.pgn", 2);
    const other = deck("/f/A-10.pgn", 0);
    const inner = deck("/f/sub/B.pgn", 0);
    // A setting already read follows too.
    const open = deckSetting("/f/New.pgn", 0);
    store.sub(open, () => {});
    moveDecks("/f/A-1.pgn", "/f/New.pgn", store);
    expect([stored("/f/A-1.pgn"), stored("/f/A-1.pgn", 2)]).toEqual([null, null]);
    expect(JSON.parse(stored("/f/New.pgn")!)).toEqual(a0);
    expect(JSON.parse(stored("/f/New.pgn", 2)!)).toEqual(a2);
    expect(store.get(open)).toEqual(a0);
    expect(JSON.parse(stored("/f/A-10.pgn")!)).toEqual(other);
    moveDecks("/f/sub", "/f/moved", store);
    expect(stored("/f/sub/B.pgn")).toBeNull();
    expect(JSON.parse(stored("/f/moved/B.pgn")!)).toEqual(inner);
  });

  it("a file renamed through the rename hook keeps its progress", async () => {
    const folder = join(bridge.home, "documents", "Velmora", "rename");
    mkdirSync(folder, { recursive: true });
    const from = join(folder, "Mine.pgn");
    writeFileSync(from, emptyRepertoirePgn("white"));
    writeFileSync(join(folder, "Mine.info"), '{"type":"repertoire","tags":[]}');
    const progress = { positions: [{ fen: INITIAL_FEN, answer: "e4", card: newCard(NOW) }], logs: [] };
    localStorage.setItem(deckKey(from, 0), JSON.stringify(progress));
    const to = join(folder, "Renamed.pgn");
    await renameLinked(from, to);
    expect(stored(from)).toBeNull();
    expect(JSON.parse(stored(to)!)).toEqual(progress);
  });
});

describe("the starters", () => {
  it("read as repertoires of their colour with every move played", async () => {
    for (const starter of STARTER_REPERTOIRES) {
      const { tree, skipped } = await readPgn(starter.pgn);
      expect(skipped, starter.name).toEqual([]);
      expect(tree.headers.orientation, starter.name).toBe(starter.colour);
      expect(tree.headers.event).toBe(starter.name);
      expect(treeStats(tree.root).total, starter.name).toBeGreaterThan(10);
      expect(starter.pgn).toMatch(/^\[Event "[^"]+"\]\n\[Site ""\]\n\[Date "\?\?\?\?\.\?\?\.\?\?"\]\n\[Round ""\]\n/);
    }
    expect(emptyRepertoirePgn("black")).toBe(
      '[Event ""]\n[Site ""]\n[Date "????.??.??"]\n[Round ""]\n[White "Opponent"]\n[Black "Player"]\n[Result "*"]\n[Orientation "black"]\n\n*\n',
    );
  });
});

describe("findMissingMoves against a reference database", () => {
  let database: string;
  beforeAll(async () => {
    const lines: [number, string][] = [
      [16, "1. e4 e5 2. Nf3 Nc6 3. Bc4"],
      [3, "1. e4 e5 2. Nf3 d6 3. d4"],
      [1, "1. e4 e5 2. Nf3 Nf6 3. Nxe5"],
      [4, "1. e4 c5 2. Nf3 d6 3. d4"],
      [6, "1. d4 d5 2. c4"],
    ];
    // The statistics count finished games only.
    const results = ["1-0", "1/2-1/2", "0-1"];
    let n = 0;
    const game = (moves: string) => {
      const result = results[n % 3];
      return `[Event "Ref"]\n[White "W${n}"]\n[Black "B${n++}"]\n[Result "${result}"]\n\n${moves} ${result}\n\n`;
    };
    const pgn = lines.flatMap(([count, moves]) => Array.from({ length: count }, () => game(moves))).join("");
    const source = join(bridge.home, "reference.pgn");
    writeFileSync(source, pgn);
    database = join(bridge.home, "reference.db3");
    expect((await commands.convertPgn(source, database, null, "Reference", null)).status).toBe("ok");
  });

  const cases: {
    name: string;
    moves: string;
    colour: "white" | "black";
    start?: number[];
    minimum?: number;
    coverage?: number;
    missing: [number[], string, number][];
  }[] = [
    {
      name: "1. e4 e5 2. Nf3: the replies not answered; one of exactly 5 % is covered",
      moves: "e4 e5 Nf3",
      colour: "white",
      missing: [
        [[0], "c5", 4],
        [[0, 0, 0], "Nc6", 16],
        [[0, 0, 0], "d6", 3],
      ],
    },
    {
      name: "a side line with fewer games than the minimum, and what lies below it",
      moves: "e4 e5 ( c5 Nf3 d6 d4 ) Nf3",
      colour: "white",
      missing: [
        [[0, 0, 0], "Nc6", 16],
        [[0, 0, 0], "d6", 3],
      ],
    },
    {
      name: "the same side line with a minimum it meets",
      moves: "e4 e5 ( c5 Nf3 ) Nf3",
      colour: "white",
      minimum: 4,
      missing: [
        [[0, 1, 0], "d6", 4],
        [[0, 0, 0], "Nc6", 16],
        [[0, 0, 0], "d6", 3],
      ],
    },
    {
      name: "a start path: nothing before the start, the start itself searched, a side line untouched",
      moves: "e4 e5 ( c5 Nf3 ) Nf3 Nc6",
      colour: "white",
      start: [0, 0, 0],
      minimum: 4,
      missing: [
        [[0, 0, 0], "d6", 3],
        [[0, 1, 0], "d6", 4],
      ],
    },
    {
      name: "a Black repertoire: at the start and after White's moves",
      moves: "e4 e5 Nf3 Nc6",
      colour: "black",
      missing: [
        [[], "d4", 6],
        [[0, 0, 0, 0], "Bc4", 16],
      ],
    },
    {
      name: "a reply of exactly 100 - coverage percent is covered at any coverage",
      moves: "e4 e5 Nf3",
      colour: "white",
      coverage: 85,
      missing: [
        [[0], "c5", 4],
        [[0, 0, 0], "Nc6", 16],
      ],
    },
  ];
  it.each(cases)("$name", async ({ moves, colour, start = [], minimum = 5, coverage = 95, missing }) => {
    const progress: number[] = [];
    const found = await findMissingMoves(
      colour,
      start,
      treeOf(moves),
      database,
      (p) => progress.push(p),
      minimum,
      coverage,
    );
    const key = (m: [number[], string, number]) => JSON.stringify(m);
    expect(found.map((m) => key([m.position, m.move, m.games])).sort()).toEqual(missing.map(key).sort());
    const nc6 = found.find((m) => m.move === "Nc6");
    if (nc6) expect(nc6.percentage).toBeCloseTo(0.8);
    expect(progress[0]).toBe(0);
    expect(progress[progress.length - 1]).toBe(100);
  });

  it("a failed search ends its progress display and keeps no result; none starts without a database", async () => {
    const store = createStore();
    const tab = "0a1b2c3d";
    const tree = createTreeStore(undefined, { ...defaultTree(), root: treeOf("e4 e5 Nf3") });
    const running = missingSearchFamily(tab);
    const seen: (number | null)[] = [];
    store.sub(running, () => seen.push(store.get(running)));
    const settings = { database: null, minimumGames: 5, coverage: 95 };
    await searchMissingMoves(tab, tree, settings, store);
    expect(seen).toEqual([]);
    await searchMissingMoves(tab, tree, { ...settings, database: join(bridge.home, "missing", "none.db3") }, store);
    expect(seen[0]).toBe(0);
    expect(store.get(running)).toBeNull();
    expect(store.get(missingMovesAtom)[tab]).toBeUndefined();
    await searchMissingMoves(tab, tree, { ...settings, database }, store);
    expect(store.get(running)).toBeNull();
    expect(store.get(missingMovesAtom)[tab]?.map((m) => m.move)).toEqual(["c5", "Nc6", "d6"]);
  });

  it("fails with the search's error", async () => {
    await expect(
      findMissingMoves("white", [], treeOf("e4"), join(bridge.home, "missing", "none.db3"), () => {}, 5, 95),
    ).rejects.toThrow();
  });
});
