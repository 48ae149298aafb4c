// A repertoire's training deck and its building aids: the positions where the repertoire's
// side must move become cards scheduled with FSRS, and a search of the reference database
// finds the opponent's frequent replies that the repertoire does not answer yet.
import { type Card, createEmptyCard, type FSRS, fsrs, generatorParameters, type Grade } from "ts-fsrs";
import { type Color, type TreeNode } from "../../chess/tree";
import { searchLocal } from "../../state/databasePanel";
import type { DeckCard, DeckLog, MissingMove, RepertoireDeck, StoredCard } from "../../state/records";

/** 1 Again, 2 Hard, 3 Good, 4 Easy. Training gives 4 for a right move, 2 for a skip and 1
 * for a shown answer. */
export type Rating = 1 | 2 | 3 | 4;

export const FSRS_WEIGHTS: readonly number[] = [
  0.5701, 1.4436, 4.1386, 10.9355, 5.1443, 1.2006, 0.8627, 0.0362, 1.629, 0.1342, 1.0166, 2.1174, 0.0839, 0.3204,
  1.4676, 0.219, 2.8237,
];

/** The scheduler of every deck; `fuzz` off gives the same intervals every time. */
export function deckScheduler(fuzz = true): FSRS {
  return fsrs(
    generatorParameters({
      request_retention: 0.9,
      maximum_interval: 36500,
      enable_fuzz: fuzz,
      w: [...FSRS_WEIGHTS],
    }),
  );
}

const scheduler = deckScheduler();

/** The JSON form of the scheduler's records: instants as ISO 8601 texts, nothing undefined. */
const stored = <T>(value: unknown): T => JSON.parse(JSON.stringify(value)) as T;

function schedulerCard(card: StoredCard): Card {
  const { last_review, ...rest } = card;
  return {
    ...rest,
    due: new Date(card.due),
    ...(last_review ? { last_review: new Date(last_review) } : {}),
  } as Card;
}

export const newCard = (now: Date = new Date()): StoredCard => stored<StoredCard>(createEmptyCard(now));

const isPrefix = (prefix: readonly number[], path: readonly number[]) =>
  prefix.length <= path.length && prefix.every((index, i) => path[i] === index);

/** Whether the repertoire's side is to move at a node: White at even half-moves. */
const sideToMove = (node: TreeNode, colour: Color) => (node.halfMoves % 2 === 0) === (colour === "white");

type Visit = { node: TreeNode; path: number[] };

/** The tree's nodes in depth-first pre-order, children in order. */
function preorder(root: TreeNode): Visit[] {
  const list: Visit[] = [];
  const stack: Visit[] = [{ node: root, path: [] }];
  while (stack.length > 0) {
    const item = stack.pop()!;
    list.push(item);
    for (let i = item.node.children.length - 1; i >= 0; i--)
      stack.push({ node: item.node.children[i], path: [...item.path, i] });
  }
  return list;
}

/**
 * The cards of a repertoire: every position where its side moves and that has a move, once
 * per FEN, with the first move as the answer. The positions on the way to the start path,
 * the start itself included, give none.
 */
export function buildDeck(root: TreeNode, colour: Color, start: readonly number[], now = new Date()): DeckCard[] {
  const cards: DeckCard[] = [];
  const seen = new Set<string>();
  for (const { node, path } of preorder(root)) {
    const answer = node.children[0]?.san;
    if (!answer) continue;
    if (start.length > 0 && isPrefix(path, start)) continue;
    if (seen.has(node.fen) || !sideToMove(node, colour)) continue;
    seen.add(node.fen);
    cards.push({ fen: node.fen, answer, card: newCard(now) });
  }
  return cards;
}

export type CardStatus = "unseen" | "due" | "practiced";

export const instant = (value: string) => new Date(value).getTime();

/** Unseen until first reviewed; then due once its instant has passed, else practised. */
export function cardStatus(card: DeckCard, now = new Date()): CardStatus {
  if (card.card.reps === 0) return "unseen";
  return instant(card.card.due) < now.getTime() ? "due" : "practiced";
}

export type DeckStats = { unseen: number; due: number; practiced: number; nextDue: Date | null; total: number };

export function deckStats(cards: readonly DeckCard[], now = new Date()): DeckStats {
  const stats: DeckStats = { unseen: 0, due: 0, practiced: 0, nextDue: null, total: cards.length };
  for (const card of cards) {
    stats[cardStatus(card, now)]++;
    const due = instant(card.card.due);
    if (stats.nextDue === null || due < stats.nextDue.getTime()) stats.nextDue = new Date(due);
  }
  return stats;
}

/** The first card due at `now` in deck order; when none is, a random card (with `random`). */
export function pickDueCard(
  cards: readonly DeckCard[],
  random: boolean,
  now = new Date(),
  draw: () => number = Math.random,
): DeckCard | null {
  const due = cards.find((card) => instant(card.card.due) <= now.getTime());
  if (due) return due;
  if (!random || cards.length === 0) return null;
  return cards[Math.floor(draw() * cards.length)];
}

export type DeckSetter = (change: (deck: RepertoireDeck) => RepertoireDeck) => void;

/**
 * Reviews a card at `now`: the scheduler's card for the rating takes its place and its log,
 * with the position, is added. The card is found at `index`, or else by its position.
 */
export function rateCard(
  setDeck: DeckSetter,
  index: number,
  card: DeckCard,
  rating: Rating,
  options: { now?: Date; scheduler?: FSRS } = {},
) {
  const now = options.now ?? new Date();
  const review = (options.scheduler ?? scheduler).repeat(schedulerCard(card.card), now)[rating as Grade];
  setDeck((deck) => {
    const at = deck.positions[index]?.fen === card.fen ? index : deck.positions.findIndex((c) => c.fen === card.fen);
    if (at < 0) return deck;
    const positions = [...deck.positions];
    positions[at] = { ...positions[at], card: stored<StoredCard>(review.card) };
    const log: DeckLog = { ...stored<Omit<DeckLog, "fen">>(review.log), fen: card.fen };
    return { positions, logs: [...deck.logs, log] };
  });
}

export type TreeStats = { total: number; leafs: number; depth: number };

/** Moves of the tree (nodes but the root), its lines' ends, and its longest path. */
export function treeStats(root: TreeNode): TreeStats {
  const stats: TreeStats = { total: 0, leafs: 0, depth: 0 };
  for (const { node, path } of preorder(root)) {
    if (path.length > 0) stats.total++;
    if (node.children.length === 0) stats.leafs++;
    stats.depth = Math.max(stats.depth, path.length);
  }
  return stats;
}

/** The reference database's replies at a position: SAN ("*" for games ending there) and count. */
export type ReplySearch = (fen: string) => Promise<{ move: string; games: number }[]>;

/** The search id of every missing-move search: its progress events carry it. */
export const MISSING_MOVES_SEARCH = "opening";

/** Replies in the reference database, through the position search of the core. */
export const referenceReplies =
  (database: string): ReplySearch =>
  async (fen) => {
    const { stats } = await searchLocal(
      { path: database, type: "exact", fen, player: null, color: "white", result: "any" },
      MISSING_MOVES_SEARCH,
    );
    return stats.map((s) => ({ move: s.move, games: s.white + s.draw + s.black }));
  };

/**
 * The opponent's replies that the repertoire lacks: at every position where the opponent
 * moves (not before the start path), each reply of more than 100 - `coverage` percent of the
 * position's games that is not among the node's moves. A position with fewer than
 * `minimumGames` games is passed over, with everything below it. Fails with the search's error.
 */
export async function findMissingMoves(
  colour: Color,
  start: readonly number[],
  root: TreeNode,
  database: string | ReplySearch,
  setProgress: (percent: number) => void,
  minimumGames: number,
  coverage: number,
): Promise<MissingMove[]> {
  const search = typeof database === "string" ? referenceReplies(database) : database;
  const nodes = preorder(root);
  const tooFew: number[][] = [];
  const missing: MissingMove[] = [];
  for (const [visited, { node, path }] of nodes.entries()) {
    setProgress((visited / nodes.length) * 100);
    if (tooFew.some((few) => isPrefix(few, path))) continue;
    if (sideToMove(node, colour)) continue;
    if (path.length < start.length && isPrefix(path, start)) continue;
    const replies = await search(node.fen);
    const total = replies.reduce((sum, r) => sum + r.games, 0);
    if (total < minimumGames) {
      tooFew.push(path);
      continue;
    }
    const known = new Set(node.children.map((child) => child.san));
    for (const { move, games } of replies) {
      // Compared in whole numbers: a share of exactly 100 - coverage percent is covered.
      if (move === "*" || known.has(move) || games * 100 <= total * (100 - coverage)) continue;
      missing.push({ position: path, move, games, percentage: games / total });
    }
  }
  setProgress(100);
  return missing;
}
