// The board panel of a board tab: the current node of the tab's game on the board, with the
// gestures that edit it, and around it material, clocks, the evaluation bar and the actions.
import { UnstyledButton } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import type { Api } from "chessground/api";
import type { Config } from "chessground/config";
import type { DrawShape } from "chessground/draw";
import type { Key } from "chessground/types";
import { useAtom, useAtomValue } from "jotai";
import type { NormalMove, Role, SquareName } from "chessops/types";
import { normalizeMove } from "chessops/chess";
import { makeSan } from "chessops/san";
import { parseSquare } from "chessops/util";
import { type ComponentProps, type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { AnnotationSymbols, isBasicAnnotation } from "../../chess/annotations";
import { MoveClassifications, type MoveClassification } from "../../chess/evaluation";
import { type Color, nodeAtPath, positionOf, type Shape, type TreeNode } from "../../chess/tree";
import type { TreeStore } from "../../state/gameStore";
import {
  animationSpeedAtom,
  autoPromoteAtom,
  autoSaveAtom,
  boardImageAtom,
  boardScrollAtom,
  eraseDrawablesOnClickAtom,
  forcedEnPassantAtom,
  keybindsAtom,
  moveHighlightAtom,
  moveInputAtom,
  moveMethodAtom,
  showArrowsAtom,
  showCoordinatesAtom,
  showDestsAtom,
  snapArrowsAtom,
  tabsAtom,
} from "../../state/settings";
import { evalOpenFamily, isActiveTabAtom } from "../../state/tabs";
import { useShortcut } from "../../utils/shortcuts";
import { cleanedFen } from "../editor/positionEdits";
import { replacePosition } from "../editor/replaceGame";
import { BoardClock } from "./BoardClock";
import { BoardToolbar } from "./BoardToolbar";
import { boardDests, isPromotion, lastMoveSquares, positionProblem, withPlacement } from "./boardRules";
import { ChessboardView } from "./ChessboardView";
import { clockTimes, sidePeriods } from "./clocks";
import { EvalBar } from "./EvalBar";
import { MaterialLine } from "./MaterialLine";
import { MoveInput } from "./MoveInput";
import { PromotionChooser } from "./PromotionChooser";
import { saveBoardSnapshot } from "./snapshot";
import classes from "./Board.module.css";

export type MovableColor = "turn" | "white" | "black" | "both" | "none";

/** Training against a deck of positions: only the deck's answer is played. */
export type PracticeHook = {
  /** The SAN the deck expects at this position, or null when the position is not in it. */
  answer: (fen: string) => string | null;
  /** Called after the right move was played, to update the deck. */
  onCorrect?: (fen: string, san: string) => void;
};

/** A puzzle on the board: the page judges and plays every move, and draws over the board. */
export type PuzzleHook = {
  /** Receives each move made on the board in place of the game store. */
  onMove: (move: NormalMove) => void;
  /** Shapes drawn on the board whatever the arrow settings (a hint). */
  shapes?: DrawShape[];
  /** Drawn over the board, not catching the pointer. */
  overlay?: ReactNode;
};

export type BoardPanelProps = {
  /** The tab's id: it keys the tab's evaluation-bar switch and its shortcuts. */
  tabId: string;
  /** The tab's game store; the panel reads and changes the game only through it. */
  store: TreeStore;
  /** The save action; without it the save button is not shown. */
  saveFile?: () => void;
  /** Adds a new game to the tab's file; shown only with `hasFile`. */
  addGame?: () => void;
  hasFile?: boolean;
  /** Controlled editing mode; without these the panel keeps its own. */
  editingMode?: boolean;
  toggleEditingMode?: () => void;
  viewOnly?: boolean;
  /** Moves can only extend a line: a node with a continuation offers none. */
  disableVariations?: boolean;
  movable?: MovableColor;
  /** Shows "Take Back", which deletes the current move. */
  canTakeBack?: boolean;
  /** The players' clocks in milliseconds, overriding the game's (the play tab). */
  whiteTime?: number;
  blackTime?: number;
  practice?: PracticeHook;
  puzzle?: PuzzleHook;
  /** The engine panel's arrows for this position. */
  engineArrows?: DrawShape[];
  /** Shapes the page draws over the position whatever the settings say (a training hint). */
  hints?: DrawShape[];
  /** Changed by the page to put the board back as the game stands. */
  redraw?: number;
  /** The review's classification per half-move (index `halfMoves` - 1). */
  classifications?: readonly (MoveClassification | null)[];
  /** Opens a puzzle builder for the position; without it the action is not shown. */
  createPuzzle?: (fen: string) => void;
  /** Opens the compact analysis mode; without it the action is not shown. */
  openMiniboard?: () => void;
  /** Receives the board element (for the snapshot and for pages that draw over it). */
  boardRef?: (element: HTMLDivElement | null) => void;
  /** Shown beside the board in editing mode (the position editor). */
  editor?: ReactNode;
};

const PAWN_STRUCTURE_SHEET = "/pieces/view-pawn-structure.css";

function usePawnStructureSheet(on: boolean) {
  useEffect(() => {
    if (!on) return;
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = PAWN_STRUCTURE_SHEET;
    document.head.appendChild(link);
    return () => link.remove();
  }, [on]);
}

/** The square's top-right corner on the board, in percent of its size. */
function cornerOf(square: SquareName, orientation: Color) {
  const file = square.charCodeAt(0) - 97;
  const rank = Number(square[1]) - 1;
  const column = orientation === "white" ? file : 7 - file;
  const row = orientation === "white" ? 7 - rank : rank;
  return { left: `${(column + 1) * 12.5}%`, top: `${row * 12.5}%` };
}

/** Whether two nodes differ in their score at most (their children the same nodes). */
function sameButScore(a: TreeNode, b: TreeNode): boolean {
  const keys = Object.keys(a) as (keyof TreeNode)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every(
    (key) =>
      key === "score" ||
      (key === "children"
        ? a.children.length === b.children.length && a.children.every((c, i) => c === b.children[i])
        : a[key] === b[key]),
  );
}

/** The current node, kept as it was when only its score changed: running engines set the score
 * several times a second, and only the evaluation bar shows it, reading it itself. */
function useCurrentNode(store: TreeStore): TreeNode {
  const last = useRef<TreeNode | null>(null);
  return useStore(store, (s) => {
    const node = nodeAtPath(s.root, s.position);
    if (last.current && last.current !== node && sameButScore(last.current, node)) return last.current;
    return (last.current = node);
  });
}

function CurrentEvalBar({ store, ...props }: Omit<ComponentProps<typeof EvalBar>, "score"> & { store: TreeStore }) {
  const score = useStore(store, (s) => nodeAtPath(s.root, s.position).score);
  return <EvalBar score={score} {...props} />;
}

export function BoardPanel(props: BoardPanelProps) {
  const { tabId, store, movable = "turn" } = props;
  const { t } = useTranslation();
  const node = useCurrentNode(store);
  // Of the parent only its clock is shown (and it is a new node whenever the current one is).
  const parentClock = useStore(store, (s) =>
    s.position.length > 0 ? nodeAtPath(s.root, s.position.slice(0, -1)).clock : undefined,
  );
  const headers = useStore(store, (s) => s.headers);
  const dirty = useStore(store, (s) => s.dirty);
  const rootHalfMoves = useStore(store, (s) => s.root.halfMoves);
  const firstClock = useStore(store, (s) => s.root.children[0]?.clock ?? null);
  const onMainline = useStore(store, (s) => s.position.every((i) => i === 0));
  const game = store.getState;

  const moveMethod = useAtomValue(moveMethodAtom);
  const animationSpeed = useAtomValue(animationSpeedAtom);
  const boardImage = useAtomValue(boardImageAtom);
  const coordinates = useAtomValue(showCoordinatesAtom);
  const showDests = useAtomValue(showDestsAtom);
  const moveHighlight = useAtomValue(moveHighlightAtom);
  const snapArrows = useAtomValue(snapArrowsAtom);
  const eraseOnClick = useAtomValue(eraseDrawablesOnClickAtom);
  const autoPromote = useAtomValue(autoPromoteAtom);
  const forcedEnPassant = useAtomValue(forcedEnPassantAtom);
  const boardScroll = useAtomValue(boardScrollAtom);
  const moveInput = useAtomValue(moveInputAtom);
  const showArrows = useAtomValue(showArrowsAtom);
  const autoSave = useAtomValue(autoSaveAtom);
  const keybinds = useAtomValue(keybindsAtom);
  const active = useAtomValue(isActiveTabAtom(tabId));
  const [evalOpen, setEvalOpen] = useAtom(evalOpenFamily(tabId));
  const [tabs, setTabs] = useAtom(tabsAtom);
  const tabType = tabs.find((tab) => tab.value === tabId)?.type;

  const [ownEditing, setOwnEditing] = useState(false);
  const editing = props.editingMode ?? ownEditing;
  const toggleEditing = props.toggleEditingMode ?? (() => setOwnEditing((on) => !on));
  const [pawnStructure, setPawnStructure] = useState(false);
  usePawnStructureSheet(pawnStructure);
  const [promotion, setPromotion] = useState<{ from: SquareName; to: SquareName } | null>(null);
  // Bumped to put the board back when a gesture is not played.
  const [revision, setRevision] = useState(0);
  const element = useRef<HTMLDivElement | null>(null);
  const api = useRef<Api | null>(null);

  const orientation: Color = headers.orientation ?? "white";
  const pos = useMemo(() => positionOf(node.fen), [node.fen]);
  const turn: Color = pos?.turn ?? (node.halfMoves % 2 === 0 ? "white" : "black");
  const chess960 = headers.variant === "Chess960";
  const practiceAnswer = props.practice ? props.practice.answer(node.fen) : undefined;

  const dests = useMemo(() => {
    const none = new Map<Key, Key[]>();
    if (!pos || editing || props.viewOnly || practiceAnswer === null) return none;
    if (props.disableVariations && node.children.length > 0) return none;
    return boardDests(pos, { forcedEnPassant, chess960 }) as Map<Key, Key[]>;
  }, [
    pos,
    editing,
    props.viewOnly,
    props.disableVariations,
    node.children.length,
    practiceAnswer,
    forcedEnPassant,
    chess960,
  ]);

  const play = useCallback(
    (move: NormalMove) => {
      const clock = turn === "white" ? props.whiteTime : props.blackTime;
      const practice = props.practice;
      if (props.puzzle) {
        props.puzzle.onMove(move);
        // The page decides what the board shows: the pieces follow the game again.
        setRevision((r) => r + 1);
        return;
      }
      if (practice && pos) {
        const answer = practice.answer(node.fen);
        const played = positionOf(node.fen);
        const san = played ? makeSan(played, normalizeMove(played, move)) : null;
        // A wrong move is not made, and leaves the deck as it is.
        if (!answer || san !== answer) {
          const again = (
            <UnstyledButton onClick={() => setRevision((r) => r + 1)} data-practice-again>
              {t("Board.Practice.TryAgain")}
            </UnstyledButton>
          );
          notifications.show({ title: t("Common.Incorrect"), message: again, color: "red" });
          setRevision((r) => r + 1);
          return;
        }
        notifications.show({ title: t("Common.Correct"), message: answer, color: "green" });
        game().makeMove({ payload: move, clock });
        practice.onCorrect?.(node.fen, answer);
        return;
      }
      game().makeMove({ payload: move, clock });
    },
    [turn, props.whiteTime, props.blackTime, props.practice, props.puzzle, pos, node.fen, game, t],
  );

  const onBoardMove = useCallback(
    (orig: Key, dest: Key, ctrlKey: boolean) => {
      if (!pos) return;
      const from = orig as SquareName;
      const to = dest as SquareName;
      if (isPromotion(pos, from, to)) {
        if (autoPromote && !ctrlKey) play({ from: parseSquare(from)!, to: parseSquare(to)!, promotion: "queen" });
        else setPromotion({ from, to });
        return;
      }
      play({ from: parseSquare(from)!, to: parseSquare(to)! });
    },
    [pos, autoPromote, play],
  );

  const onPiecesChanged = useCallback(async () => {
    const board = api.current;
    if (!board) return;
    const placed = withPlacement(node.fen, board.getFen());
    if (placed === node.fen) return;
    // Editing the pieces starts a new game from them: the moves go only when the user agrees.
    if (!(await replacePosition(store, cleanedFen(placed)))) setRevision((r) => r + 1);
  }, [node.fen, store]);

  const handlers = useRef({ onBoardMove, onPiecesChanged, eraseOnClick });
  handlers.current = { onBoardMove, onPiecesChanged, eraseOnClick };

  const last = lastMoveSquares(node);
  const firstAnnotation = node.annotations[0];
  const qualityColor =
    firstAnnotation && isBasicAnnotation(firstAnnotation) ? AnnotationSymbols[firstAnnotation].color : null;

  const config = useMemo((): Config => {
    // The node's own shapes come after the engines' arrows, so they are drawn over them.
    const autoShapes: DrawShape[] = showArrows && evalOpen && props.engineArrows ? [...props.engineArrows] : [];
    for (const s of node.shapes) autoShapes.push({ orig: s.orig, dest: s.dest, brush: s.brush } as DrawShape);
    if (props.puzzle?.shapes) autoShapes.push(...props.puzzle.shapes);
    if (props.hints) autoShapes.push(...props.hints);
    const custom = new Map<Key, string>();
    if (qualityColor && last && moveHighlight) {
      custom.set(last[0], "quality-from");
      custom.set(last[1], "quality-to");
    }
    const duration = props.practice ? Math.round(animationSpeed * 1.5) : animationSpeed;
    return {
      fen: node.fen,
      orientation,
      turnColor: turn,
      check: moveHighlight && !!pos?.isCheck(),
      lastMove: last ?? undefined,
      coordinates,
      viewOnly: false,
      animation: { enabled: duration > 0, duration },
      highlight: { lastMove: moveHighlight, check: moveHighlight, custom },
      movable: {
        free: editing,
        color: editing
          ? "both"
          : props.viewOnly || movable === "none"
            ? undefined
            : movable === "turn"
              ? turn
              : movable,
        dests: editing ? undefined : dests,
        showDests,
        rookCastle: true,
        // In editing mode a drag places a piece: the change event reads the board instead.
        events: { after: (orig, dest, meta) => !editing && handlers.current.onBoardMove(orig, dest, !!meta.ctrlKey) },
      },
      premovable: { enabled: false },
      draggable: { enabled: moveMethod !== "select" && !pawnStructure, deleteOnDropOff: editing },
      selectable: { enabled: moveMethod !== "drag" },
      events: {
        change: () => {
          if (editing) void handlers.current.onPiecesChanged();
        },
        select: () => {
          if (handlers.current.eraseOnClick) game().clearShapes();
        },
      },
      drawable: {
        enabled: true,
        visible: true,
        defaultSnapToValidMove: snapArrows,
        eraseOnClick: false,
        autoShapes,
        onChange: (shapes) =>
          game().setShapes(shapes.map((s) => ({ orig: s.orig, dest: s.dest, brush: s.brush ?? "green" }) as Shape)),
      },
    };
    // `revision` puts the pieces back after a gesture that was not played.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    node,
    orientation,
    turn,
    pos,
    coordinates,
    moveHighlight,
    animationSpeed,
    editing,
    movable,
    props.viewOnly,
    props.practice,
    props.puzzle?.shapes,
    props.engineArrows,
    props.hints,
    props.redraw,
    dests,
    showDests,
    moveMethod,
    pawnStructure,
    snapArrows,
    showArrows,
    evalOpen,
    qualityColor,
    revision,
    game,
  ]);

  const flip = useCallback(() => {
    const { headers: current, root } = game();
    game().setHeaders({
      ...current,
      orientation: (current.orientation ?? "white") === "white" ? "black" : "white",
      fen: root.fen,
    });
  }, [game]);
  const toggleEval = useCallback(() => setEvalOpen((open) => !open), [setEvalOpen]);
  useShortcut(keybinds.SWAP_ORIENTATION.keys, flip, { enabled: active });
  useShortcut(keybinds.TOGGLE_EVAL_BAR.keys, toggleEval, { enabled: active });

  const takeSnapshot = useCallback(async () => {
    if (!element.current) return;
    try {
      await saveBoardSnapshot(element.current);
    } catch (error) {
      notifications.show({ title: t("Common.Error"), message: String(error), color: "red" });
    }
  }, [t]);

  const onWheel = (e: React.WheelEvent) => {
    if (!boardScroll || promotion) return;
    if (e.deltaY > 0) game().goToNext();
    else if (e.deltaY < 0) game().goToPrevious();
  };

  const periods = sidePeriods(headers);
  const showClocks =
    props.whiteTime !== undefined || props.blackTime !== undefined || !!periods.white || !!periods.black;
  const clocks = showClocks
    ? clockTimes({
        headers,
        node,
        parent: { clock: parentClock },
        startHalfMoves: rootHalfMoves,
        firstClock: firstClock === null ? null : firstClock * 1000,
        whiteTime: props.whiteTime,
        blackTime: props.blackTime,
      })
    : null;
  const bottom = orientation;
  const top: Color = orientation === "white" ? "black" : "white";

  // A review judges the main line only: a variation's move at the same ply has no badge of it.
  const classification = onMainline ? (props.classifications?.[node.halfMoves - 1] ?? null) : null;
  const badge = classification
    ? { symbol: MoveClassifications[classification].symbol, color: MoveClassifications[classification].color }
    : firstAnnotation
      ? { symbol: firstAnnotation, color: AnnotationSymbols[firstAnnotation].color }
      : null;
  const problem = pos ? null : positionProblem(node.fen);
  const switchTo = tabType === "analysis" ? "play" : tabType === "play" ? "analysis" : null;

  // The toolbar is drawn again only when what it shows changes, not on every step.
  const latest = useRef({ fen: node.fen, tabs, props, toggleEditing, takeSnapshot });
  latest.current = { fen: node.fen, tabs, props, toggleEditing, takeSnapshot };
  const outlined = !autoSave && dirty;
  const hooksShown = [
    props.canTakeBack,
    props.createPuzzle,
    props.openMiniboard,
    props.disableVariations,
    props.saveFile,
    props.addGame && props.hasFile,
    props.puzzle,
  ]
    .map((hook) => (hook ? 1 : 0))
    .join("");
  const toolbar = useMemo(() => {
    const now = () => latest.current;
    const { canTakeBack, createPuzzle, openMiniboard, disableVariations, saveFile, addGame, hasFile } = now().props;
    return (
      <BoardToolbar
        pawnStructure={pawnStructure}
        togglePawnStructure={() => setPawnStructure((on) => !on)}
        takeSnapshot={() => void now().takeSnapshot()}
        takeBack={canTakeBack ? () => game().deleteMove() : undefined}
        switchTabType={
          switchTo
            ? {
                to: switchTo,
                run: () => setTabs(now().tabs.map((tab) => (tab.value === tabId ? { ...tab, type: switchTo } : tab))),
              }
            : undefined
        }
        createPuzzle={createPuzzle ? () => now().props.createPuzzle?.(now().fen) : undefined}
        openMiniboard={openMiniboard ? () => now().props.openMiniboard?.() : undefined}
        clearDrawings={eraseOnClick ? undefined : () => game().clearShapes()}
        editing={editing}
        toggleEditing={disableVariations || now().props.puzzle ? undefined : () => now().toggleEditing()}
        save={saveFile ? { run: () => now().props.saveFile?.(), keys: keybinds.SAVE_FILE.keys, outlined } : undefined}
        addGame={addGame && hasFile ? () => now().props.addGame?.() : undefined}
        flip={{ run: flip, keys: keybinds.SWAP_ORIENTATION.keys }}
      />
    );
    // Only the presence of the page's hooks matters here; their latest values are called.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pawnStructure, switchTo, eraseOnClick, editing, outlined, keybinds, flip, game, tabId, setTabs, hooksShown]);

  const setBoardElement = useCallback(
    (el: HTMLDivElement | null) => {
      element.current = el;
      props.boardRef?.(el);
    },
    // The page's callback is taken once, as a ref callback is.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  return (
    <div className={classes.panel} data-testid="board-panel">
      <div className={classes.row} style={{ justifyContent: "space-between" }}>
        <MaterialLine fen={node.fen} color={top} />
        {clocks && <BoardClock clock={clocks[top]} running={turn === top} color={top} />}
      </div>
      <div className={classes.row}>
        <CurrentEvalBar store={store} orientation={orientation} open={evalOpen} onOpen={toggleEval} />
        <div
          className={classes.boardArea}
          onWheel={onWheel}
          style={
            qualityColor
              ? ({
                  "--quality-from": `var(--mantine-color-${qualityColor}-8)`,
                  "--quality-to": `var(--mantine-color-${qualityColor}-6)`,
                } as React.CSSProperties)
              : undefined
          }
          data-orientation={orientation}
          data-editing={editing}
        >
          <ChessboardView
            ref={setBoardElement}
            config={config}
            boardImage={boardImage}
            onReady={(board) => (api.current = board)}
          />
          {props.puzzle?.overlay && <div className={classes.overlay}>{props.puzzle.overlay}</div>}
          {badge && last && (
            <div className={classes.overlay}>
              <div
                className={classes.badge}
                data-testid="move-badge"
                style={{ ...cornerOf(last[1], orientation), backgroundColor: `var(--mantine-color-${badge.color}-6)` }}
              >
                {badge.symbol}
              </div>
            </div>
          )}
          {promotion && (
            <PromotionChooser
              square={promotion.to}
              color={turn}
              orientation={orientation}
              onChoose={(role: Role) => {
                setPromotion(null);
                play({ from: parseSquare(promotion.from)!, to: parseSquare(promotion.to)!, promotion: role });
              }}
              onCancel={() => {
                setPromotion(null);
                setRevision((r) => r + 1);
              }}
            />
          )}
        </div>
        {editing && props.editor}
      </div>
      {problem && (
        <div className={classes.problem} role="alert" data-testid="position-problem">
          {t(problem)}
        </div>
      )}
      <div className={classes.row} style={{ justifyContent: "space-between", alignItems: "center" }}>
        <MaterialLine fen={node.fen} color={bottom} />
        <div className={classes.row} style={{ alignItems: "center" }}>
          {clocks && <BoardClock clock={clocks[bottom]} running={turn === bottom} color={bottom} />}
          {toolbar}
        </div>
      </div>
      {moveInput && !editing && <MoveInput fen={node.fen} onMove={(move) => play(move)} />}
    </div>
  );
}
