// The game tree to PGN text and back. The core's lex_pgn splits the text into tokens; the
// moves are played here, so an illegal or ambiguous move is skipped and reported.
import { Chess, type Context } from "chessops/chess";
import { parseFen } from "chessops/fen";
import { parseComment } from "chessops/pgn";
import { makeSanAndPlay, parseSan } from "chessops/san";
import { isNormal } from "chessops/types";
import { makeSquare } from "chessops/util";
import { commands, type Header, type Token } from "../bindings";
import { unwrapResult } from "../utils/unwrap";
import { type Annotation, AnnotationSymbols, isBasicAnnotation, nagSymbol, sortAnnotations } from "./annotations";
import type { Score } from "./evaluation";
import {
  defaultTree,
  fenOf,
  type GameHeaders,
  type GameTree,
  INITIAL_FEN,
  newNode,
  type Outcome,
  rootHalfMoves,
  type Shape,
  type TreeNode,
} from "./tree";

export type WriteOptions = {
  headers: GameHeaders | null;
  glyphs: boolean;
  comments: boolean;
  variations: boolean;
  extraMarkups: boolean;
  /** Write only the moves along this path. */
  path?: readonly number[];
  /** Engine scores among the extra markups; written unless false. */
  scores?: boolean;
};

type MoveOptions = Pick<WriteOptions, "glyphs" | "comments" | "extraMarkups" | "scores"> & { isFirst: boolean };

/** A tag value on one line, with its quotes and backslashes escaped once. */
function tagValue(value: string): string {
  return value.replace(/\r\n|[\r\n]/g, " ").replace(/[\\"]/g, (c) => "\\" + c);
}

/**
 * Comment text that cannot end its comment early, nor start a line that a PGN file reader
 * takes for the tags of a new game.
 */
function safeCommentText(text: string): string {
  return text.replace(/}/g, ")").replace(/(^|\n)\[/g, "$1 [");
}

function evalMarkup(score: Score): string | null {
  const { type, value } = score.value;
  if (type === "mate") return `[%eval #${value}]`;
  if (type !== "cp") return null;
  const pawns = (Math.abs(value) / 100).toFixed(2);
  return `[%eval ${value > 0 ? "+" : value < 0 ? "-" : ""}${pawns}]`;
}

function clockMarkup(seconds: number): string {
  const millis = Math.round(seconds * 1000);
  const hours = Math.floor(millis / 3_600_000);
  const minutes = Math.floor((millis % 3_600_000) / 60_000);
  const rest = (millis % 60_000) / 1000;
  const [whole, fraction] = rest
    .toFixed(3)
    .replace(/\.?0+$/, "")
    .split(".");
  const secondsText = whole.padStart(2, "0") + (fraction ? "." + fraction : "");
  return `[%clk ${hours}:${String(minutes).padStart(2, "0")}:${secondsText}]`;
}

function shapeEntry(shape: Shape): string {
  return shape.brush.charAt(0).toUpperCase() + shape.orig + (shape.dest ?? "");
}

/** "{...}" with the node's markups and text, or "" when there is nothing to write. */
function commentBlock(node: TreeNode, options: Pick<MoveOptions, "comments" | "extraMarkups" | "scores">): string {
  let inner = "";
  if (options.extraMarkups) {
    const evaluation = options.scores !== false && node.score && evalMarkup(node.score);
    if (evaluation) inner += evaluation + " ";
    if (node.clock !== undefined) inner += clockMarkup(node.clock) + " ";
    const circles = node.shapes.filter((s) => !s.dest || s.dest === s.orig).map(shapeEntry);
    const arrows = node.shapes.filter((s) => s.dest && s.dest !== s.orig).map(shapeEntry);
    if (circles.length > 0) inner += `[%csl ${circles.join(",")}]`;
    if (arrows.length > 0) inner += `[%cal ${arrows.join(",")}]`;
  }
  if (options.comments) inner += safeCommentText(node.comment);
  inner = inner.trimEnd();
  return inner ? `{${inner}}` : "";
}

function glyphText(annotations: readonly Annotation[]): string {
  let text = "";
  let basicWritten = false;
  for (const symbol of annotations) {
    if (symbol === "") continue;
    // Only one glyph goes straight after the move: "!" and "?" together would read as "!?".
    if (isBasicAnnotation(symbol) && !basicWritten) {
      text = symbol + text;
      basicWritten = true;
    } else text += ` $${AnnotationSymbols[symbol].nag}`;
  }
  return text;
}

/** One move with its number, glyphs and comment, followed by a blank. */
export function writeMovePgn(node: TreeNode, options: MoveOptions): string {
  let text = "";
  if (options.comments && node.commentBefore) {
    const before = safeCommentText(node.commentBefore).trim();
    if (before) text += `{${before}} `;
  }
  if (node.move && node.san) {
    const number = Math.ceil(node.halfMoves / 2);
    if (node.halfMoves % 2 === 1) text += `${number}. `;
    else if (options.isFirst) text += `${number}... `;
    text += node.san + (options.glyphs ? glyphText(node.annotations) : "") + " ";
  }
  const block = commentBlock(node, options);
  return block ? text + block + " " : text;
}

const TAG_ORDER: [keyof GameHeaders, string][] = [
  ["white_elo", "WhiteElo"],
  ["black_elo", "BlackElo"],
  ["start", "Start"],
  ["orientation", "Orientation"],
  ["time_control", "TimeControl"],
  ["white_time_control", "WhiteTimeControl"],
  ["black_time_control", "BlackTimeControl"],
  ["eco", "ECO"],
  ["variant", "Variant"],
];

const ROSTER: [keyof GameHeaders, string, string][] = [
  ["event", "Event", "?"],
  ["site", "Site", "?"],
  ["date", "Date", "????.??.??"],
  ["round", "Round", "?"],
  ["white", "White", "?"],
  ["black", "Black", "?"],
  ["result", "Result", "*"],
];

/** Tags the headers record holds in fields of its own, or that the root position decides. */
const OWN_TAGS = new Set([...ROSTER.map(([, tag]) => tag), ...TAG_ORDER.map(([, tag]) => tag), "SetUp", "FEN"]);

/** One tag line, its value on one line with quotes and backslashes escaped. */
export const tagLine = (tag: string, value: string) => `[${tag} "${tagValue(value)}"]`;

export function writeHeadersPgn(headers: GameHeaders): string {
  const lines = ROSTER.map(([key, tag, fallback]) => tagLine(tag, String(headers[key] || fallback)));
  for (const [key, tag] of TAG_ORDER) {
    const value = headers[key];
    if (Array.isArray(value)) {
      if (value.length > 0) lines.push(tagLine(tag, JSON.stringify(value)));
    } else if (value) lines.push(tagLine(tag, String(value)));
  }
  for (const { tag, value } of headers.extra ?? []) if (!OWN_TAGS.has(tag)) lines.push(tagLine(tag, value));
  return lines.join("\n") + "\n";
}

export function emptyGamePgn(): string {
  return ROSTER.map(([, tag, fallback]) => tagLine(tag, fallback)).join("\n") + "\n\n*";
}

/** The moves after `node`: each main child, its variations, and so on to the line's end. */
function writeContinuation(node: TreeNode, options: WriteOptions, top: boolean, path?: readonly number[]): string {
  let text = "";
  // A loop, not a recursion per move, so that a long game needs no deep stack.
  for (let current = node, depth = 0; !path || depth < path.length; depth++) {
    const main = current.children[path ? path[depth] : 0];
    if (!main) break;
    text += writeMovePgn(main, { ...options, isFirst: top && depth === 0 });
    if (options.variations && !path) {
      for (const variation of current.children.slice(1)) {
        const inner =
          writeMovePgn(variation, { ...options, isFirst: true }) + writeContinuation(variation, options, false);
        text += `(${inner.trim()}) `;
      }
    }
    current = main;
  }
  return text;
}

export function writeGamePgn(root: TreeNode, options: WriteOptions): string {
  if (options.path && options.path.length === 0) return "";
  let text = "";
  if (options.headers) {
    text += writeHeadersPgn(options.headers);
    if (root.fen !== INITIAL_FEN) text += tagLine("SetUp", "1") + "\n" + tagLine("FEN", root.fen) + "\n";
    text += "\n";
  }
  const rootBlock = commentBlock(root, options);
  if (rootBlock) text += rootBlock + " ";
  text += writeContinuation(root, options, true, options.path);
  if (options.headers) text = text.trimEnd() + " " + options.headers.result;
  return text.trim();
}

const decodeTagValue = (raw: string) => raw.replace(/\\(["\\])/g, "$1");

const OUTCOMES: readonly string[] = ["1-0", "0-1", "1/2-1/2", "*"];

function readStart(text: string | undefined): number[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value) && value.every((i) => Number.isInteger(i) && i >= 0)) return value as number[];
  } catch {
    // An unreadable path starts at the root.
  }
  return [];
}

/** The first result of the main line, which ends the game's movetext. */
function movetextOutcome(tokens: readonly Token[]): string | undefined {
  let depth = 0;
  for (const token of tokens) {
    if (token.type === "ParenOpen") depth++;
    else if (token.type === "ParenClose") depth = Math.max(0, depth - 1);
    else if (token.type === "Outcome" && depth === 0) return token.value;
  }
  return undefined;
}

export function readHeaders(tokens: readonly Token[]): GameHeaders {
  const tags = new Map<string, string>();
  for (const token of tokens) if (token.type === "Header") tags.set(token.value.tag, decodeTagValue(token.value.value));
  const elo = (tag: string) => {
    const n = parseInt(tags.get(tag) ?? "", 10);
    return Number.isFinite(n) ? n : 0;
  };
  const result = movetextOutcome(tokens) ?? tags.get("Result") ?? "*";
  const orientation = tags.get("Orientation");
  const extra: Header[] = [];
  for (const [tag, value] of tags) if (!OWN_TAGS.has(tag)) extra.push({ tag, value });
  const headers: GameHeaders = {
    id: 0,
    fen: (tags.get("FEN") ?? INITIAL_FEN).trim(),
    event: tags.get("Event") ?? "",
    site: tags.get("Site") ?? "",
    date: tags.get("Date") ?? "",
    round: tags.get("Round") ?? "?",
    white: tags.get("White") ?? "?",
    black: tags.get("Black") ?? "?",
    white_elo: elo("WhiteElo"),
    black_elo: elo("BlackElo"),
    result: (OUTCOMES.includes(result) ? result : "*") as Outcome,
    start: readStart(tags.get("Start")),
    orientation: orientation === "black" ? "black" : "white",
  };
  const optional: [keyof GameHeaders, string][] = [
    ["time_control", "TimeControl"],
    ["white_time_control", "WhiteTimeControl"],
    ["black_time_control", "BlackTimeControl"],
    ["eco", "ECO"],
    ["variant", "Variant"],
  ];
  for (const [key, tag] of optional) {
    const value = tags.get(tag);
    if (value !== undefined) (headers as Record<string, unknown>)[key] = value;
  }
  if (extra.length > 0) headers.extra = extra;
  return headers;
}

/** A SAN token that does not read, or is not legal or is ambiguous, in its position. */
export type SkippedMove = { san: string; halfMoves: number };

/** The move as a reader names it in a warning: "3. Qh5", "12... Nf6". */
export function skippedMoveLabel({ san, halfMoves }: SkippedMove): string {
  const number = Math.ceil(halfMoves / 2);
  return halfMoves % 2 === 1 ? `${number}. ${san}` : `${number}... ${san}`;
}

const joinComments = (earlier: string, later: string) =>
  earlier && later ? `${earlier}\n\n${later}` : earlier || later;

function applyComment(node: TreeNode, raw: string) {
  const parsed = parseComment(raw);
  const evaluation = parsed.evaluation;
  if (evaluation) {
    node.score =
      "mate" in evaluation
        ? { value: { type: "mate", value: evaluation.mate }, wdl: null }
        : { value: { type: "cp", value: Math.round(evaluation.pawns * 100) }, wdl: null };
  }
  for (const shape of parsed.shapes) {
    if (!shape) continue;
    const made: Shape = { orig: makeSquare(shape.from), brush: shape.color };
    if (shape.to !== shape.from) made.dest = makeSquare(shape.to);
    node.shapes.push(made);
  }
  if (parsed.clock) node.clock = parsed.clock;
  node.comment = joinComments(node.comment, parsed.text);
}

// The reader's positions. chessops's SAN asks for the outcome after every move only to tell a
// mate by its sign; out of check there is no mate, so the search of every reply for a
// stalemate is skipped. Clones keep the class; nothing outside the reader sees these.
const ChessClass = Chess as unknown as { new (): Chess; fromSetup: typeof Chess.fromSetup };
class ReaderPosition extends ChessClass {
  override outcome(ctx?: Context) {
    return this.isCheck() ? super.outcome(ctx) : undefined;
  }
}

function readerPositionOf(fen: string): Chess | null {
  const setup = parseFen(fen.trim());
  if (setup.isErr) return null;
  const pos = ReaderPosition.fromSetup(setup.value);
  return pos.isOk ? pos.value : null;
}

/** Builds the moves of `tokens` from the FEN; moves that do not play are skipped and listed. */
export function buildTreeFromTokens(
  tokens: readonly Token[],
  fen: string,
  halfMoves: number,
): { root: TreeNode; skipped: SkippedMove[] } {
  const skipped: SkippedMove[] = [];
  const positions = new WeakMap<TreeNode, Chess | null>();
  const positionAt = (node: TreeNode) => {
    if (!positions.has(node)) positions.set(node, readerPositionOf(node.fen));
    return positions.get(node)?.clone() ?? null;
  };
  let index = 0;

  // Reads from `start` until the matching ParenClose, or to the end at the top level.
  const readLine = (start: TreeNode, parentOfStart: TreeNode | null, top: boolean) => {
    let current = start;
    let parent = parentOfStart;
    // The main line's result ends the movetext. What the core's reader still gives after it
    // is kept where it can be: a comment joins the last move's, and a move, which has no
    // place after the result, is listed as skipped so that the game is never saved short.
    let ended = false;
    while (index < tokens.length) {
      const token = tokens[index++];
      if (ended) {
        if (token.type === "Comment") applyComment(current, token.value);
        else if (token.type === "San") skipped.push({ san: token.value, halfMoves: current.halfMoves + 1 });
        continue;
      }
      switch (token.type) {
        case "Comment":
          applyComment(current, token.value);
          break;
        case "Nag": {
          const symbol = nagSymbol(token.value);
          if (symbol && !current.annotations.includes(symbol))
            current.annotations = sortAnnotations([...current.annotations, symbol]);
          break;
        }
        case "San": {
          const pos = positionAt(current);
          const move = pos && parseSan(pos, token.value);
          if (!pos || !move || !isNormal(move)) {
            skipped.push({ san: token.value, halfMoves: current.halfMoves + 1 });
            break;
          }
          // One play for both the SAN and the position after it.
          const san = makeSanAndPlay(pos, move);
          const child = newNode({ fen: fenOf(pos), move, san, halfMoves: current.halfMoves + 1 });
          positions.set(child, pos);
          current.children.push(child);
          parent = current;
          current = child;
          break;
        }
        case "ParenOpen": {
          const from = parent ?? current;
          const variationRoot = newNode({ fen: from.fen, move: null, san: null, halfMoves: from.halfMoves });
          // The branch point's position is known: no reading of its FEN again.
          if (positions.has(from)) positions.set(variationRoot, positions.get(from) ?? null);
          readLine(variationRoot, null, false);
          const [first, ...alternatives] = variationRoot.children;
          // Without a move before it, a variation has no position to branch from.
          if (first && parent) {
            if (variationRoot.comment) first.commentBefore = variationRoot.comment;
            // A variation nested before the second move is an alternative to the first.
            parent.children.push(first, ...alternatives);
          }
          break;
        }
        case "ParenClose":
          if (!top) return;
          break;
        case "Outcome":
          if (top) ended = true;
          break;
        case "Header":
          break;
      }
    }
  };

  const root = defaultTree(fen).root;
  root.halfMoves = halfMoves;
  readLine(root, null, true);
  return { root, skipped };
}

export type ReadGame = { tree: GameTree; skipped: SkippedMove[] };

/** The deepest nesting of variations read: far beyond what annotators write, and within what
 * the tree's recursive walks (reading, writing, drawing the notation) can go. */
export const MAX_VARIATION_DEPTH = 200;

function variationDepth(tokens: readonly Token[]): number {
  let depth = 0;
  let deepest = 0;
  for (const token of tokens) {
    if (token.type === "ParenOpen") deepest = Math.max(deepest, ++depth);
    else if (token.type === "ParenClose") depth = Math.max(0, depth - 1);
  }
  return deepest;
}

/** The tree of a game's PGN text, and the moves that could not be played. */
export async function readPgn(text: string, fen?: string): Promise<ReadGame> {
  const tokens = unwrapResult(await commands.lexPgn(text));
  if (variationDepth(tokens) > MAX_VARIATION_DEPTH)
    unwrapResult({
      status: "error",
      error: `The game's variations are nested more than ${MAX_VARIATION_DEPTH} deep; it was not read.`,
    });
  const headers = readHeaders(tokens);
  const start = (fen ?? headers.fen).trim();
  const { root, skipped } = buildTreeFromTokens(tokens, start, rootHalfMoves(start));
  headers.fen = start;
  const tree: GameTree = { ...defaultTree(start), root, headers, position: headers.start ?? [] };
  return { tree, skipped };
}

export async function parsePgn(text: string, fen?: string): Promise<GameTree> {
  return (await readPgn(text, fen)).tree;
}
