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
import { type PrimitiveAtom, useAtom, useAtomValue } from "jotai";
import { memo, type MouseEvent, type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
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

function VariationBlock({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <div data-variations className={classes.variations}>
      <button
        type="button"
        className={classes.link}
        aria-label={open ? "Collapse variations" : "Expand variations"}
        onClick={() => setOpen((o) => !o)}
      >
        {open ? <IconChevronDown size="0.9rem" /> : <IconChevronRight size="0.9rem" />}
      </button>
      <div className={classes.variationList} style={open ? undefined : { display: "none" }}>
        {children}
      </div>
    </div>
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
      items.push(
        <VariationBlock key={`v${childPath.join(",")}`}>
          {node.children.slice(1).map((variation, k) => {
            const variationPath = [...at, k + 1];
            return (
              <div key={variationPath.join(",")} data-variation>
                <MoveItem node={variation} path={variationPath} first previousScore={before} options={options} />
                {renderLine(variation, variationPath, false, variation.score ?? before, options)}
              </div>
            );
          })}
        </VariationBlock>,
      );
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
  const position = useTreeStore((s) => s.position);
  const figurines = useAtomValue(moveNotationTypeAtom) === "symbols";
  const [comments, setComments] = useState(true);
  const [variations, setVariations] = useState(true);
  const [menu, setMenu] = useState<MenuAt>(null);
  const viewport = useRef<HTMLDivElement>(null);

  const openMenu = useCallback((e: MouseEvent, path: number[]) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, path });
  }, []);
  const transpositions = transpositionsOf(root);
  const items = useMemo(() => {
    const options: RenderOptions = {
      comments,
      variations,
      figurines,
      start,
      transpositions,
      openMenu: readOnly ? null : openMenu,
    };
    return renderLine(root, [], true, root.score, options);
  }, [root, comments, variations, figurines, start, transpositions, readOnly, openMenu]);

  useEffect(() => {
    const view = viewport.current;
    if (!view) return;
    if (nodeAtPath(root, position).fen === INITIAL_FEN) return void view.scrollTo({ top: 0 });
    const current = view.querySelector<HTMLElement>("[data-current]");
    if (!current) return;
    const top = current.getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop;
    view.scrollTo({ top: top - 65, behavior: "smooth" });
  }, [root, position]);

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
        <ScrollArea h="100%" viewportRef={viewport} px="xs">
          {comments && root.comment && <Comment text={root.comment} block />}
          <Box style={{ lineHeight: 1.9 }}>{items}</Box>
          {result !== "*" && (
            <Text ta="center" my="xs" data-result>
              {result} <i>{RESULT_TEXT[result]}</i>
            </Text>
          )}
        </ScrollArea>
        {blurAtom && <Veil blurAtom={blurAtom} />}
      </Box>
      <MoveMenu at={menu} close={() => setMenu(null)} repertoire={repertoire} />
    </Box>
  );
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

function TopBar({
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
}
