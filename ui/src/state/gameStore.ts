// One store per board tab: its game tree and every operation that navigates or edits it.
// With a tab id the tree is kept in session storage under that id, so a reload keeps it.
import { getDefaultStore } from "jotai";
import { createContext, useContext } from "react";
import { normalizeMove } from "chessops/chess";
import { makeSan, parseSan } from "chessops/san";
import { isNormal, type NormalMove } from "chessops/types";
import { createStore, type StoreApi, useStore } from "zustand";
import { persist, type PersistStorage, type StorageValue } from "zustand/middleware";
import type { MoveAnalysis } from "../bindings";
import { type Annotation, AnnotationSymbols, sortAnnotations } from "../chess/annotations";
import { judgeMove, type Score } from "../chess/evaluation";
import { writeGamePgn } from "../chess/pgn";
import {
  defaultTree,
  fenOf,
  type GameHeaders,
  type GameTree,
  mainlineLength,
  moverColor,
  newNode,
  nodeAtPath,
  type Outcome,
  parseTypedMove,
  positionOf,
  type Shape,
  type TreeNode,
} from "../chess/tree";
import { playMoveSound } from "../utils/sound";
import { soundCollectionAtom, soundVolumeAtom } from "./settings";

type MovePayload = NormalMove | string;

export type TreeOperations = {
  goToNext(): void;
  goToPrevious(): void;
  goToStart(): void;
  goToEnd(): void;
  goToMove(path: number[]): void;
  goToBranchStart(): void;
  goToBranchEnd(): void;
  nextBranch(): void;
  previousBranch(): void;
  nextBranching(): void;
  previousBranching(): void;
  goToAnnotation(symbol: Annotation, color: "white" | "black"): void;

  makeMove(args: {
    payload: MovePayload;
    changePosition?: boolean;
    mainline?: boolean;
    /** Milliseconds left on the clock. */
    clock?: number;
    changeHeaders?: boolean;
  }): void;
  appendMove(args: { payload: MovePayload; clock?: number }): void;
  makeMoves(args: { payload: string[]; mainline?: boolean; changeHeaders?: boolean }): void;
  deleteMove(path?: number[]): void;
  promoteVariation(path: number[]): void;
  promoteToMainline(path: number[]): void;
  copyVariationPgn(path: number[]): Promise<void>;
  setStart(path: number[]): void;
  setAnnotation(symbol: Annotation): void;
  setComment(text: string): void;
  setHeaders(headers: GameHeaders): void;
  setResult(result: Outcome): void;
  setShapes(shapes: Shape[]): void;
  clearShapes(): void;
  setScore(score: Score | null): void;
  setFen(fen: string): void;
  addAnalysis(analysis: MoveAnalysis[]): void;
  setReportInProgress(flag: boolean): void;
  save(): void;
  reset(): void;
  setState(tree: GameTree): void;
};

export type TreeState = GameTree & TreeOperations;
export type TreeStore = StoreApi<TreeState>;

function moveSound(san: string | null) {
  if (!san) return;
  const settings = getDefaultStore();
  playMoveSound(settings.get(soundCollectionAtom), settings.get(soundVolumeAtom), san.includes("x"), san.includes("+"));
}

/** The root with fresh copies of the nodes along the path; `change` edits the last one. */
function updatedAt(root: TreeNode, path: readonly number[], change: (node: TreeNode) => void): TreeNode {
  const copy = { ...root, children: [...root.children] };
  let node = copy;
  for (const index of path) {
    const child = node.children[index];
    if (!child) break;
    const childCopy = { ...child, children: [...child.children] };
    node.children[index] = childCopy;
    node = childCopy;
  }
  change(node);
  return copy;
}

/** Placement, side to move and castling rights: what makes a position repeat. */
const repetitionKey = (fen: string) => fen.trim().split(/\s+/).slice(0, 3).join(" ");

function samePosition(a: string, b: string): boolean {
  const first = positionOf(a);
  const second = positionOf(b);
  if (!first || !second) return a.trim() === b.trim();
  return fenOf(first) === fenOf(second);
}

const isMainlinePath = (path: readonly number[]) => path.every((i) => i === 0);

type AddOptions = {
  mainline: boolean;
  changePosition: boolean;
  changeHeaders: boolean;
  sound: boolean;
  clock?: number;
};

/** Adds a move below the node at `parentPath`; the state's changes, or null when nothing changes. */
function addMove(
  state: GameTree,
  parentPath: number[],
  payload: MovePayload,
  options: AddOptions,
): Partial<GameTree> | null {
  const parent = nodeAtPath(state.root, parentPath);
  const pos = positionOf(parent.fen);
  if (!pos) return null;
  // A board drag castles king to target square; the rules library takes king to rook.
  const move = typeof payload === "string" ? parseSan(pos, payload) : normalizeMove(pos, payload);
  if (!move || !isNormal(move) || !pos.board.get(move.from) || !pos.isLegal(move)) return null;
  const san = makeSan(pos, move);
  pos.play(move);
  if (options.sound) moveSound(san);

  const existing = parent.children.findIndex((child) => child.san === san);
  if (existing >= 0) return options.changePosition ? { position: [...parentPath, existing] } : {};

  const index = options.mainline ? 0 : parent.children.length;
  const childPath = [...parentPath, index];
  const changes: Partial<GameTree> = { dirty: true };
  // Only the game's own line decides its result, and a result set stays as it is.
  if (state.headers.result === "*" && isMainlinePath(childPath)) {
    let result: Outcome | null = null;
    if (options.changeHeaders) {
      if (pos.isCheckmate()) result = pos.turn === "white" ? "0-1" : "1-0";
      else if (pos.isStalemate() || pos.isInsufficientMaterial()) result = "1/2-1/2";
      else {
        const key = repetitionKey(fenOf(pos));
        let seen = 0;
        let node: TreeNode | undefined = state.root;
        for (let i = 0; node; node = node.children[parentPath[i++]]) {
          if (repetitionKey(node.fen) === key) seen++;
          if (i >= parentPath.length) break;
        }
        if (seen >= 2) result = "1/2-1/2";
      }
    }
    if (!result && pos.halfmoves >= 100) result = "1/2-1/2";
    if (result) changes.headers = { ...state.headers, result };
  }
  const child = newNode({ fen: fenOf(pos), move, san, halfMoves: parent.halfMoves + 1, clock: options.clock });
  changes.root = updatedAt(state.root, parentPath, (node) => {
    if (options.mainline) node.children.unshift(child);
    else node.children.push(child);
  });
  if (options.changePosition) changes.position = childPath;
  return changes;
}

/** Moves the child at the deepest non-zero index of the path to index 0. */
function promoted(state: GameTree, path: number[]): Partial<GameTree> | null {
  let level = path.length - 1;
  while (level >= 0 && path[level] === 0) level--;
  if (level < 0) return null;
  const root = updatedAt(state.root, path.slice(0, level), (node) => {
    const [child] = node.children.splice(path[level], 1);
    if (child) node.children.unshift(child);
  });
  const position = [...path];
  position[level] = 0;
  return { root, position, dirty: true };
}

const treeFields = (state: GameTree): GameTree => ({
  dirty: state.dirty,
  position: state.position,
  root: state.root,
  headers: state.headers,
  report: state.report,
});

function operations(set: StoreApi<TreeState>["setState"], get: () => TreeState): TreeOperations {
  const current = () => nodeAtPath(get().root, get().position);
  const move = (position: number[]) => set({ position });
  const editCurrent = (change: (node: TreeNode) => void, dirty = true) =>
    set((state) => ({ root: updatedAt(state.root, state.position, change), ...(dirty ? { dirty: true } : {}) }));

  return {
    goToNext() {
      const child = current().children[0];
      if (!child?.move) return;
      moveSound(child.san);
      move([...get().position, 0]);
    },
    goToPrevious: () => move(get().position.slice(0, -1)),
    goToStart: () => move(get().headers.start ?? []),
    goToEnd: () => move(Array(mainlineLength(get().root)).fill(0)),
    goToMove: (path) => move(path),
    goToBranchStart() {
      const path = [...get().position];
      if (path.length > 0 && path[path.length - 1] !== 0) path.pop();
      while (path.length > 0 && path[path.length - 1] === 0) path.pop();
      move(path);
    },
    goToBranchEnd() {
      const path = [...get().position];
      for (let node = current(); node.children.length > 0; node = node.children[0]) path.push(0);
      move(path);
    },
    nextBranch: () => stepBranch(1),
    previousBranch: () => stepBranch(-1),
    nextBranching() {
      const path = [...get().position];
      let node = current();
      do {
        if (node.children.length === 0) break;
        node = node.children[0];
        path.push(0);
      } while (node.children.length === 1);
      move(path);
    },
    previousBranching() {
      const { root } = get();
      const path = [...get().position];
      while (path.length > 0) {
        path.pop();
        const node = nodeAtPath(root, path);
        if (node.children.length !== 1) break;
      }
      move(path);
    },
    goToAnnotation(symbol, color) {
      const { root } = get();
      let path = [...get().position];
      let node = current();
      // Bounded by the tree's size, so a symbol that is nowhere ahead cannot loop forever.
      for (let steps = 0; steps < 100_000; steps++) {
        if (node.children.length === 0) {
          path = [];
          node = root;
        }
        node = node.children[0];
        path.push(0);
        if (node.annotations.includes(symbol) && moverColor(node.halfMoves) === color) return move(path);
      }
    },

    makeMove({ payload, changePosition = true, mainline = false, clock, changeHeaders = true }) {
      const state = get();
      const changes = addMove(state, state.position, payload, {
        mainline,
        changePosition,
        changeHeaders,
        sound: true,
        clock,
      });
      if (changes) set(changes);
    },
    appendMove({ payload, clock }) {
      const state = get();
      const end = Array(mainlineLength(state.root)).fill(0);
      const changes = addMove(state, end, payload, {
        mainline: false,
        changePosition: true,
        changeHeaders: true,
        sound: true,
        clock,
      });
      if (changes) set(changes);
    },
    makeMoves({ payload, mainline = false, changeHeaders = true }) {
      for (const [i, text] of payload.entries()) {
        const state = get();
        const parsed = parseTypedMove(text, current().fen);
        const changes =
          parsed &&
          addMove(state, state.position, parsed, {
            mainline,
            changePosition: true,
            changeHeaders,
            sound: i === payload.length - 1,
          });
        // The first text that does not play ends the list; the moves before it stay.
        if (!changes) return;
        set(changes);
      }
    },
    deleteMove(path) {
      const target = path ?? get().position;
      // The root is the game's start: there is nothing to delete.
      if (target.length === 0) return;
      const level = target.length - 1;
      const removed = target[level];
      set((state) => {
        const root = updatedAt(state.root, target.slice(0, level), (node) => {
          node.children.splice(removed, 1);
        });
        let position = state.position;
        const sharesParent = target.slice(0, level).every((i, k) => state.position[k] === i);
        if (sharesParent && state.position.length > level) {
          if (state.position[level] === removed) position = target.slice(0, level);
          else if (state.position[level] > removed) {
            // The later siblings move up by one: keep pointing at the same node.
            position = [...state.position];
            position[level]--;
          }
        }
        return { root, position, dirty: true };
      });
    },
    promoteVariation(path) {
      const changes = promoted(get(), path);
      if (changes) set(changes);
    },
    promoteToMainline(path) {
      let working = path;
      for (let changes = promoted(get(), working); changes; changes = promoted(get(), working)) {
        set(changes);
        working = changes.position!;
      }
    },
    async copyVariationPgn(path) {
      const text = writeGamePgn(get().root, {
        headers: null,
        glyphs: true,
        comments: false,
        variations: false,
        extraMarkups: false,
        path,
      });
      await navigator.clipboard.writeText(text);
    },
    setStart: (path) => set((state) => ({ headers: { ...state.headers, start: path }, dirty: true })),
    setAnnotation(symbol) {
      editCurrent((node) => {
        if (node.annotations.includes(symbol)) {
          node.annotations = node.annotations.filter((s) => s !== symbol);
          return;
        }
        const group = AnnotationSymbols[symbol].group;
        const kept = node.annotations.filter((s) => !group || AnnotationSymbols[s].group !== group);
        node.annotations = sortAnnotations([...kept, symbol]);
      });
    },
    setComment: (text) => editCurrent((node) => void (node.comment = text)),
    setHeaders(headers) {
      const fen = headers.fen?.trim();
      const state = get();
      const next = { ...headers, ...(fen ? { fen } : {}) };
      if (fen && !samePosition(fen, state.root.fen)) {
        set({ headers: next, root: defaultTree(fen).root, position: [], dirty: true });
      } else set({ headers: next, dirty: true });
    },
    setResult: (result) => set((state) => ({ headers: { ...state.headers, result }, dirty: true })),
    setShapes(shapes) {
      editCurrent((node) => {
        if (shapes.length === 0) return void (node.shapes = []);
        const [shape] = shapes;
        const same = (s: Shape) => s.orig === shape.orig && s.dest === shape.dest;
        node.shapes = node.shapes.some(same) ? node.shapes.filter((s) => !same(s)) : [...node.shapes, shape];
      });
    },
    clearShapes() {
      if (current().shapes.length === 0) return;
      editCurrent((node) => void (node.shapes = []));
    },
    // Engine lines arrive all the time: they are not edits of the game.
    setScore: (score) => editCurrent((node) => void (node.score = score), false),
    // The headers follow the new start, so a later header edit does not see a new position.
    setFen: (fen) =>
      set((state) => ({
        root: defaultTree(fen).root,
        headers: { ...state.headers, fen: fen.trim() },
        position: [],
        dirty: true,
      })),
    addAnalysis(analysis) {
      set((state) => ({ root: withAnalysis(state.root, analysis), dirty: true }));
    },
    setReportInProgress: (flag) => set({ report: { inProgress: flag } }),
    save: () => set({ dirty: false }),
    reset: () => set(defaultTree()),
    setState: (tree) => set(treeFields(tree)),
  };

  function stepBranch(step: 1 | -1) {
    const { root, position } = get();
    if (position.length === 0) return;
    const parent = nodeAtPath(root, position.slice(0, -1));
    const count = parent.children.length;
    if (count <= 1) {
      if (current().children.length >= 2) move([...position, 0]);
      return;
    }
    const last = position[position.length - 1];
    move([...position.slice(0, -1), (last + step + count) % count]);
  }
}

/** The main line with the engine's scores and judgements of a game analysis merged in. */
function withAnalysis(root: TreeNode, analysis: readonly MoveAnalysis[]): TreeNode {
  const top = { ...root };
  let node = top;
  for (let i = 0; i < analysis.length; i++) {
    const entry = analysis[i];
    const pos = positionOf(node.fen);
    if (pos && !pos.isEnd() && entry.best.length > 0) {
      node.score = entry.best[0].score;
      if (entry.novelty && !node.annotations.includes("N")) node.annotations = [...node.annotations, "N"];
    }
    if (node.move && node.san && i > 0) {
      const scoreAt = (k: number) => (k >= 0 ? (analysis[k].best[0]?.score ?? null) : null);
      const after = entry.best[0]?.score ?? node.score;
      if (after) {
        const symbol = judgeMove(
          scoreAt(i - 2),
          scoreAt(i - 1),
          after,
          moverColor(node.halfMoves),
          analysis[i - 1].best,
          entry.is_sacrifice,
          node.san,
        );
        if (symbol && !node.annotations.includes(symbol)) node.annotations = [...node.annotations, symbol];
      }
    }
    const next = node.children[0];
    if (!next || i === analysis.length - 1) break;
    const copy = { ...next };
    node.children = [copy, ...node.children.slice(1)];
    node = copy;
  }
  return top;
}

type StoredTree = StorageValue<Partial<TreeState>>;

// Stored trees wait for an idle moment before they are written: the text of a long game is
// hundreds of kilobytes, and writing it on every step through the moves costs far more than
// the step. A page that goes away (a reload, a hidden window) writes what waits at once.
//
// A step through the moves changes only the position, and session storage takes tens of
// milliseconds to replace a text that long: a changed position alone is written at idle time
// under its own small key, and folded into the tab's entry (the key dropped) when the page goes
// away or a reader asks for the entry. The entry alone is the stored game for every reader.
const waitingTrees = new Map<string, StoredTree>();
/** Trees whose stored entry is current but for the position, with their newest state. */
const movedTrees = new Map<string, StoredTree>();
/** The state each entry holds as written or read, to tell a step from an edit. */
const writtenTrees = new Map<string, Partial<TreeState>>();
let flushAsked = false;

const positionKey = (id: string) => `${id}.position`;

const sameGame = (a: Partial<TreeState>, b: Partial<TreeState>) =>
  a.root === b.root && a.headers === b.headers && a.dirty === b.dirty && a.report === b.report;

function writeEntry(id: string, value: StoredTree) {
  sessionStorage.setItem(id, JSON.stringify(value));
  sessionStorage.removeItem(positionKey(id));
  writtenTrees.set(id, value.state);
  movedTrees.delete(id);
}

/** Writes what waits at idle time: edited trees whole, changed positions apart. */
function flushWaiting() {
  flushAsked = false;
  for (const [id, value] of waitingTrees) {
    const written = writtenTrees.get(id);
    if (written && sameGame(written, value.state)) {
      sessionStorage.setItem(positionKey(id), JSON.stringify(value.state.position ?? []));
      movedTrees.set(id, value);
    } else writeEntry(id, value);
  }
  waitingTrees.clear();
}

/** Writes every tree that waits, each whole in its entry; before a read of session storage
 * that must see them. */
export function flushStoredTrees() {
  flushWaiting();
  for (const [id, value] of movedTrees) writeEntry(id, value);
}

function askFlush() {
  if (flushAsked) return;
  flushAsked = true;
  if (typeof requestIdleCallback === "function") requestIdleCallback(flushWaiting, { timeout: 1000 });
  else setTimeout(flushWaiting, 100);
}

if (typeof window !== "undefined") {
  window.addEventListener("pagehide", flushStoredTrees);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flushStoredTrees();
  });
}

/** The stored text of a tab's tree, as session storage holds it once what waits is written. */
export function storedTreeText(id: string): string | null {
  flushStoredTrees();
  return sessionStorage.getItem(id);
}

/** A position written apart (the page went away without folding it in), when it is one of the tree's. */
function storedPosition(id: string, root: TreeNode | undefined): number[] | null {
  try {
    const path: unknown = JSON.parse(sessionStorage.getItem(positionKey(id)) ?? "null");
    if (!root || !Array.isArray(path)) return null;
    let node = root;
    for (const index of path) {
      if (!Number.isInteger(index) || !node.children[index as number]) return null;
      node = node.children[index as number];
    }
    return path as number[];
  } catch {
    return null;
  }
}

function forgetStored(id: string) {
  waitingTrees.delete(id);
  movedTrees.delete(id);
  writtenTrees.delete(id);
  sessionStorage.removeItem(positionKey(id));
}

const idleSessionStorage: PersistStorage<Partial<TreeState>> = {
  getItem: (id) => {
    const waiting = waitingTrees.get(id) ?? movedTrees.get(id);
    if (waiting) return waiting;
    const text = sessionStorage.getItem(id);
    if (text === null) return null;
    const stored = JSON.parse(text) as StoredTree;
    if (stored?.state) {
      const position = storedPosition(id, stored.state.root);
      if (position) stored.state.position = position;
      writtenTrees.set(id, stored.state);
    }
    return stored;
  },
  setItem: (id, value) => {
    waitingTrees.set(id, value);
    askFlush();
  },
  removeItem: (id) => {
    forgetStored(id);
    sessionStorage.removeItem(id);
  },
};

/** A tab's store; with an id its tree is kept in session storage under that id. */
export function createTreeStore(id?: string, initial?: GameTree): TreeStore {
  const start = initial ?? defaultTree();
  const build = (set: StoreApi<TreeState>["setState"], get: () => TreeState): TreeState => ({
    ...treeFields(start),
    ...operations(set, get),
  });
  if (!id) return createStore<TreeState>()(build);
  return createStore<TreeState>()(
    persist(build, {
      name: id,
      storage: idleSessionStorage,
      version: 0,
      partialize: (state) => treeFields(state) as Partial<TreeState>,
    }),
  );
}

const tabStores = new Map<string, TreeStore>();

/** Stores a tree under a tab's id: a store made later reads it, an open one takes it at once. */
export function storeTreeForTab(id: string, tree: GameTree) {
  const open = tabStores.get(id);
  if (open) open.getState().setState(tree);
  else {
    // Written at idle time, as an edit is: the tab's store, made next, reads it from here
    // rather than parsing back the text of a long game that was just made.
    forgetStored(id);
    waitingTrees.set(id, { state: treeFields(tree), version: 0 });
    askFlush();
  }
}

/** The one store of a board tab, made on first use from its stored game. Every part of the
 * tab (its page, saving, the unsaved-changes dialog) shares it, so no two stores write the
 * same stored game. */
export function treeStoreOf(id: string): TreeStore {
  let store = tabStores.get(id);
  if (!store) tabStores.set(id, (store = createTreeStore(id)));
  return store;
}

/** The store of a tab, only when one is open. */
export const openTreeStore = (id: string): TreeStore | undefined => tabStores.get(id);

/** Forgets a closed tab's store; its stored game stays for the rest of the run. */
export function dropTreeStore(id: string) {
  tabStores.delete(id);
}

export const TreeStoreContext = createContext<TreeStore | null>(null);

/** A field of the tab's tree, from the store its board tab provides. */
export function useTreeStore<T>(selector: (state: TreeState) => T): T {
  const store = useContext(TreeStoreContext);
  if (!store) throw new Error("useTreeStore outside a board tab");
  return useStore(store, selector);
}
