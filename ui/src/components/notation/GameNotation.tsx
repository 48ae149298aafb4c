// The notation of a tab's game: the main line with its variations nested under the move they
// replace, comments, badges and transpositions; the top bar, the move menu and the result line.
import { ActionIcon, Box, Group, Menu, ScrollArea, Text, Tooltip } from "@mantine/core";
import {
  IconArrowsSplit,
  IconChevronDown,
  IconChevronRight,
  IconEye,
  IconEyeOff,
  IconMessage,
  IconMessageOff,
} from "@tabler/icons-react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { type PrimitiveAtom, useAtom, useAtomValue } from "jotai";
import {
  createContext,
  memo,
  type MouseEvent,
  type ReactNode,
  type MutableRefObject,
  type RefObject,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { useTranslation } from "react-i18next";
import { classifyMove, type Score } from "../../chess/evaluation";
import { INITIAL_FEN, nodeAtPath, type Outcome, type TreeNode } from "../../chess/tree";
import { useTreeStore } from "../../state/gameStore";
import { useOpeningName } from "./useOpeningName";
import { moveNotationTypeAtom } from "../../state/settings";
import { Comment } from "./Comment";
import { MoveButton } from "./MoveButton";
import classes from "./Notation.module.css";
import { useTreeOperations } from "./treeOperations";
import { type Transpositions, transpositionsOf } from "./transpositions";

const samePath = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** "12." for White's move, "12..." for Black's; nothing on the root. */
export function moveNumber(halfMoves: number): string {
  if (halfMoves <= 0) return "";
  return `${Math.ceil(halfMoves / 2)}${halfMoves % 2 === 1 ? "." : "..."}`;
}

type RenderOptions = {
  comments: boolean;
  variations: boolean;
  figurines: boolean;
  start: readonly number[] | undefined;
  transpositions: Transpositions;
  openMenu: ((e: MouseEvent, path: number[]) => void) | null;
};

/** One move with its number, badge, transposition link and comment. The button alone follows
 * the current position, so a step re-renders two moves rather than the whole list. */
const MoveItem = memo(function MoveItem({
  node,
  path,
  first,
  previousScore,
  options,
}: {
  node: TreeNode;
  path: number[];
  first: boolean;
  previousScore: Score | null;
  options: RenderOptions;
}) {
  const isCurrent = useTreeStore((s) => samePath(s.position, path));
  const { goToMove } = useTreeOperations();
  const ref = useRef<HTMLButtonElement>(null);
  const showNumber = node.halfMoves > 0 && (node.halfMoves % 2 === 1 || first);
  const transposition = options.transpositions.get(node);
  const { openMenu } = options;
  return (
    <>
      {options.comments && node.commentBefore && <Comment text={node.commentBefore} />}
      {showNumber && <span className={classes.number}>{moveNumber(node.halfMoves)}</span>}
      <MoveButton
        ref={ref}
        san={node.san ?? ""}
        annotations={node.annotations}
        figurines={options.figurines}
        isCurrent={isCurrent}
        isStart={!!options.start && samePath(options.start, path)}
        classification={classifyMove(previousScore, node.score, node.halfMoves)}
        onClick={() => goToMove(path)}
        onContextMenu={openMenu ? (e) => openMenu(e, path) : undefined}
      />
      {transposition && (
        <button type="button" className={classes.link} onClick={() => goToMove([...transposition])}>
          Transposition
        </button>
      )}
      {options.comments && node.comment && <Comment text={node.comment} />}
    </>
  );
});

/** Which blocks of variations are folded, by the path of the move they follow: kept by the
 * notation, since a block is drawn only while its row is in view. */
type Folding = { folded: ReadonlySet<string>; toggle: (key: string) => void };
const FoldingContext = createContext<Folding>({ folded: new Set(), toggle: () => {} });

function VariationBlock({ id, children }: { id: string; children: ReactNode }) {
  const { folded, toggle } = useContext(FoldingContext);
  const open = !folded.has(id);
  return (
    <div data-variations className={classes.variations}>
      <button
        type="button"
        className={classes.link}
        aria-label={open ? "Collapse variations" : "Expand variations"}
        onClick={() => toggle(id)}
      >
        {open ? <IconChevronDown size="0.9rem" /> : <IconChevronRight size="0.9rem" />}
      </button>
      <div className={classes.variationList} style={open ? undefined : { display: "none" }}>
        {children}
      </div>
    </div>
  );
}

/** The variations of `parent`'s first child (every child but the first), each with its moves. */
function variationBlock(parent: TreeNode, at: number[], before: Score | null, options: RenderOptions) {
  const id = [...at, 0].join(",");
  return (
    <VariationBlock key={`v${id}`} id={id}>
      {parent.children.slice(1).map((variation, k) => {
        const variationPath = [...at, k + 1];
        return (
          <div key={variationPath.join(",")} data-variation>
            <MoveItem node={variation} path={variationPath} first previousScore={before} options={options} />
            {renderLine(variation, variationPath, false, variation.score ?? before, options)}
          </div>
        );
      })}
    </VariationBlock>
  );
}

/** The moves below `parent` (at `path`): the first child, its siblings as one block of
 * variations, then the main line on. Iterative along the line, recursive into variations. */
function renderLine(parent: TreeNode, path: number[], first: boolean, inherited: Score | null, options: RenderOptions) {
  const items: ReactNode[] = [];
  let node = parent;
  let at = path;
  let score = inherited;
  let numbered = first;
  while (node.children.length > 0) {
    const before = node.score ?? score;
    const child = node.children[0];
    const childPath = [...at, 0];
    items.push(
      <MoveItem
        key={childPath.join(",")}
        node={child}
        path={childPath}
        first={numbered}
        previousScore={before}
        options={options}
      />,
    );
    numbered = options.comments && !!child.comment;
    if (options.variations && node.children.length > 1) {
      items.push(variationBlock(node, at, before, options));
      // After a block of variations the main line's move shows its number again.
      numbered = true;
    }
    score = before;
    node = child;
    at = childPath;
  }
  return items;
}

const RESULT_TEXT: Record<Exclude<Outcome, "*">, string> = {
  "1-0": "White wins",
  "0-1": "Black wins",
  "1/2-1/2": "Draw",
};

/** A move of the main line, as a row lists it. */
type LineMove = { node: TreeNode; path: number[]; first: boolean; previousScore: Score | null };

/** The notation as rows, of which only those in view are drawn: the root's comment, runs of
 * main-line moves each ended by the block of variations after its last move (or broken at a
 * White move once long), and the result line. */
type Row =
  | { kind: "comment"; key: string; text: string }
  | {
      kind: "moves";
      key: string;
      moves: LineMove[];
      variations: { parent: TreeNode; at: number[]; before: Score | null } | null;
      lines: number;
    }
  | { kind: "result"; key: string };

/** Half-moves in a row before it breaks at the next White move. */
const ROW_MOVES = 16;
/** Moves a line of the notation holds, about; for the first guess of a row's height. */
const MOVES_PER_LINE = 8;
const LINE_HEIGHT = 30;

function nodesBelow(node: TreeNode, limit: number): number {
  let count = 0;
  const stack = [...node.children];
  while (stack.length > 0 && count < limit) {
    const next = stack.pop()!;
    count++;
    stack.push(...next.children);
  }
  return count;
}

type Rows = { rows: Row[]; rowOfDepth: number[] };

function notationRows(root: TreeNode, comments: boolean, variations: boolean, result: Outcome): Rows {
  const rows: Row[] = [];
  const rowOfDepth: number[] = [0];
  if (comments && root.comment) rows.push({ kind: "comment", key: "comment", text: root.comment });
  let row: Extract<Row, { kind: "moves" }> | null = null;
  let node = root;
  let at: number[] = [];
  let score = root.score;
  let numbered = true;
  while (node.children.length > 0) {
    const before = node.score ?? score;
    const child = node.children[0];
    const childPath = [...at, 0];
    if (!row || (row.moves.length >= ROW_MOVES && child.halfMoves % 2 === 1)) {
      row = { kind: "moves", key: String(childPath.length), moves: [], variations: null, lines: 1 };
      rows.push(row);
    }
    row.moves.push({ node: child, path: childPath, first: numbered, previousScore: before });
    row.lines = Math.ceil(row.moves.length / MOVES_PER_LINE);
    rowOfDepth[childPath.length] = rows.length - 1;
    numbered = comments && !!child.comment;
    if (variations && node.children.length > 1) {
      row.variations = { parent: node, at, before };
      const below = node.children.slice(1).reduce((n, v) => n + 1 + nodesBelow(v, 200), 0);
      row.lines += node.children.length - 1 + Math.floor(below / MOVES_PER_LINE);
      row = null;
      // After a block of variations the main line's move shows its number again.
      numbered = true;
    }
    score = before;
    node = child;
    at = childPath;
  }
  if (result !== "*") rows.push({ kind: "result", key: "result" });
  return { rows, rowOfDepth };
}

/** The row that shows the move at `path` (or, off the main line, the block holding it). */
function rowOfPath({ rows, rowOfDepth }: Rows, path: readonly number[]): number | undefined {
  const branch = path.findIndex((i) => i !== 0);
  const depth = branch < 0 ? path.length : branch + 1;
  return depth === 0 ? (rows.length > 0 ? 0 : undefined) : rowOfDepth[depth];
}

const NotationRow = memo(function NotationRow({
  row,
  options,
  result,
}: {
  row: Row;
  options: RenderOptions;
  result: Outcome;
}) {
  if (row.kind === "comment") return <Comment text={row.text} block />;
  if (row.kind === "result")
    return result === "*" ? null : (
      <Text ta="center" my="xs" data-result>
        {result} <i>{RESULT_TEXT[result]}</i>
      </Text>
    );
  return (
    <>
      {row.moves.map((move) => (
        <MoveItem
          key={move.path.join(",")}
          node={move.node}
          path={move.path}
          first={move.first}
          previousScore={move.previousScore}
          options={options}
        />
      ))}
      {row.variations && variationBlock(row.variations.parent, row.variations.at, row.variations.before, options)}
    </>
  );
});

type MenuAt = { x: number; y: number; path: number[] } | null;

function MoveMenu({ at, close, repertoire }: { at: MenuAt; close: () => void; repertoire: boolean }) {
  const { t } = useTranslation();
  const ops = useTreeOperations();
  if (!at) return null;
  const { path } = at;
  return (
    <Menu opened onClose={close} position="bottom-start" withinPortal>
      <Menu.Target>
        <div style={{ position: "fixed", left: at.x, top: at.y, width: 1, height: 1 }} />
      </Menu.Target>
      <Menu.Dropdown>
        {repertoire && <Menu.Item onClick={() => ops.setStart(path)}>{t("Menu.MarkAsStart")}</Menu.Item>}
        <Menu.Item onClick={() => ops.promoteToMainline(path)}>{t("Menu.PromoteToMainLine")}</Menu.Item>
        <Menu.Item onClick={() => ops.promoteVariation(path)}>{t("Menu.PromoteVariation")}</Menu.Item>
        <Menu.Item onClick={() => void ops.copyVariationPgn(path)}>{t("Menu.CopyVariationPGN")}</Menu.Item>
        <Menu.Item color="red" onClick={() => ops.deleteMove(path)}>
          {t("Menu.DeleteMove")}
        </Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}

function OpeningName() {
  const name = useOpeningName();
  return (
    <Text size="sm" fw={600} style={{ userSelect: "text", flex: 1 }} truncate>
      {name}
    </Text>
  );
}

export type GameNotationProps = {
  /** The tab's blur switch; without it there is no top bar. */
  blurAtom?: PrimitiveAtom<boolean>;
  readOnly?: boolean;
  repertoire?: boolean;
};

export function GameNotation({ blurAtom, readOnly = false, repertoire = false }: GameNotationProps) {
  const root = useTreeStore((s) => s.root);
  const result = useTreeStore((s) => s.headers.result);
  const start = useTreeStore((s) => s.headers.start);
  const figurines = useAtomValue(moveNotationTypeAtom) === "symbols";
  const [comments, setComments] = useState(true);
  const [variations, setVariations] = useState(true);
  const [menu, setMenu] = useState<MenuAt>(null);
  const [folded, setFolded] = useState<ReadonlySet<string>>(() => new Set());
  const viewport = useRef<HTMLDivElement | null>(null);
  // The list reads its scroll element once that is there: a ref of an element around it is
  // set only after the list's own mount effects ran.
  const [scrollElement, setScrollElement] = useState<HTMLDivElement | null>(null);
  const viewportRef = useCallback((element: HTMLDivElement | null) => {
    viewport.current = element;
    setScrollElement(element);
  }, []);

  const openMenu = useCallback((e: MouseEvent, path: number[]) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, path });
  }, []);
  const folding = useMemo(
    (): Folding => ({
      folded,
      toggle: (key) =>
        setFolded((now) => {
          const next = new Set(now);
          if (!next.delete(key)) next.add(key);
          return next;
        }),
    }),
    [folded],
  );
  const transpositions = transpositionsOf(root);
  const options = useMemo(
    (): RenderOptions => ({
      comments,
      variations,
      figurines,
      start,
      transpositions,
      openMenu: readOnly ? null : openMenu,
    }),
    [comments, variations, figurines, start, transpositions, readOnly, openMenu],
  );
  const layout = useMemo(() => notationRows(root, comments, variations, result), [root, comments, variations, result]);
  const { rows } = layout;

  const rowStarts: RowStarts = useRef(() => undefined);
  return (
    <Box h="100%" style={{ display: "flex", flexDirection: "column", minHeight: 0 }} data-notation>
      {blurAtom && (
        <TopBar
          blurAtom={blurAtom}
          comments={comments}
          setComments={setComments}
          variations={variations}
          setVariations={setVariations}
        />
      )}
      <Box style={{ position: "relative", flex: 1, minHeight: 0 }}>
        <ScrollArea h="100%" viewportRef={viewportRef} px="xs">
          <FoldingContext.Provider value={folding}>
            <NotationList
              rows={rows}
              options={options}
              result={result}
              scrollElement={scrollElement}
              rowStarts={rowStarts}
            />
          </FoldingContext.Provider>
        </ScrollArea>
        <FollowCurrentMove root={root} layout={layout} viewport={viewport} rowStarts={rowStarts} />
        {blurAtom && <Veil blurAtom={blurAtom} />}
      </Box>
      <MoveMenu at={menu} close={() => setMenu(null)} repertoire={repertoire} />
    </Box>
  );
}

/** Where each row starts, from the list's own measurements. */
type RowStarts = MutableRefObject<(index: number) => number | undefined>;

/** The rows in view (and a few around), each measured once drawn. Scrolling re-renders only
 * this list; a row measured as nothing (its tab or pane hidden) keeps the size it had. */
function NotationList({
  rows,
  options,
  result,
  scrollElement,
  rowStarts,
}: {
  rows: Row[];
  options: RenderOptions;
  result: Outcome;
  scrollElement: HTMLDivElement | null;
  rowStarts: RowStarts;
}) {
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollElement,
    estimateSize: (i) => {
      const row = rows[i];
      return row.kind === "moves" ? row.lines * LINE_HEIGHT : 2 * LINE_HEIGHT;
    },
    getItemKey: (i) => rows[i].key,
    measureElement: (element, entry, instance) => {
      const size = entry?.borderBoxSize?.[0]?.blockSize ?? element.getBoundingClientRect().height;
      if (size > 0) return size;
      return instance.measurementsCache[instance.indexFromElement(element)]?.size ?? size;
    },
    overscan: 8,
  });
  rowStarts.current = (index) => virtualizer.measurementsCache[index]?.start;
  return (
    <div style={{ position: "relative", height: virtualizer.getTotalSize(), lineHeight: 1.9 }}>
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={item.key}
          data-index={item.index}
          data-row={item.index}
          ref={virtualizer.measureElement}
          style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
        >
          <NotationRow row={rows[item.index]} options={options} result={result} />
        </div>
      ))}
    </div>
  );
}

/** Keeps the current move in view, 65 pixels below the top (the start position: the top),
 * from the rows' known offsets: the current position alone re-renders this, not the list. */
function FollowCurrentMove({
  root,
  layout,
  viewport,
  rowStarts,
}: {
  root: TreeNode;
  layout: Rows;
  viewport: RefObject<HTMLDivElement | null>;
  rowStarts: RowStarts;
}) {
  const position = useTreeStore((s) => s.position);
  const followed = useRef(false);
  useEffect(() => {
    const view = viewport.current;
    if (!view) return;
    // A list just drawn is at the top: asking where it is would force a layout of the whole
    // new page in the middle of its mount.
    const first = !followed.current;
    followed.current = true;
    if (nodeAtPath(root, position).fen === INITIAL_FEN) {
      if (!first && view.scrollTop !== 0) view.scrollTo({ top: 0 });
      return;
    }
    const index = rowOfPath(layout, position);
    if (index === undefined) return;
    const scroll = (smooth: boolean) => {
      const start = rowStarts.current(index);
      if (start === undefined) return;
      const row = view.querySelector<HTMLElement>(`[data-row="${index}"]`);
      // Within its row, the row being the move's offset parent.
      const within = row?.querySelector<HTMLElement>("[data-current]")?.offsetTop ?? 0;
      view.scrollTo({ top: start + within - 65, behavior: smooth ? "smooth" : "auto" });
    };
    if (view.querySelector(`[data-row="${index}"]`)) return void scroll(true);
    // A row out of view is drawn once scrolled to; then the move within it is found.
    scroll(false);
    const frame = requestAnimationFrame(() => scroll(false));
    return () => cancelAnimationFrame(frame);
  }, [root, position, layout, viewport, rowStarts]);
  return null;
}

function Veil({ blurAtom }: { blurAtom: PrimitiveAtom<boolean> }) {
  const blurred = useAtomValue(blurAtom);
  if (!blurred) return null;
  return (
    <Box
      data-veil
      style={{
        position: "absolute",
        inset: 0,
        backdropFilter: "blur(8px)",
        background: "light-dark(rgba(255,255,255,0.6), rgba(26,21,18,0.6))",
      }}
    />
  );
}

const TopBar = memo(function TopBar({
  blurAtom,
  comments,
  setComments,
  variations,
  setVariations,
}: {
  blurAtom: PrimitiveAtom<boolean>;
  comments: boolean;
  setComments: (on: boolean) => void;
  variations: boolean;
  setVariations: (on: boolean) => void;
}) {
  const [blurred, setBlurred] = useAtom(blurAtom);
  const switches = [
    {
      label: blurred ? "Show moves" : "Hide moves",
      icon: blurred ? <IconEye size="1rem" /> : <IconEyeOff size="1rem" />,
      on: () => setBlurred(!blurred),
    },
    {
      label: comments ? "Hide comments" : "Show comments",
      icon: comments ? <IconMessageOff size="1rem" /> : <IconMessage size="1rem" />,
      on: () => setComments(!comments),
    },
    {
      label: variations ? "Show Variations" : "Main line",
      icon: <IconArrowsSplit size="1rem" />,
      on: () => setVariations(!variations),
    },
  ];
  return (
    <Group px="xs" py={4} gap="xs" wrap="nowrap">
      <OpeningName />
      {switches.map((s) => (
        <Tooltip key={s.label} label={s.label}>
          <ActionIcon variant="subtle" aria-label={s.label} onClick={s.on}>
            {s.icon}
          </ActionIcon>
        </Tooltip>
      ))}
    </Group>
  );
});
