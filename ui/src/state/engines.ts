// The engine panel's state and the pure rules it runs on: engine records as the panel reads
// them, what each tab asks of each engine, the lines that came back, and what is searched.
import { atom, type PrimitiveAtom } from "jotai";
import { parseFen, makeFen } from "chessops/fen";
import { Chess, normalizeMove } from "chessops/chess";
import { opposite, parseUci } from "chessops/util";
import { isNormal } from "chessops/types";
import {
  type BestMoves,
  type BestMovesPayload,
  commands,
  type EngineLog,
  type EngineOption,
  events,
  type GoMode,
  type Result,
} from "../bindings";
import { moverCp, type Score, winChance } from "../chess/evaluation";
import type { Color } from "../chess/tree";
import { optionsAsText } from "./engineRecords";
import type { EngineRecord, EngineSetting } from "./records";

// ---------------------------------------------------------------------------------------
// Engine records

/** Where an engine's lines come from: a process run by the core, or an online service. */
export const ENGINE_KINDS = ["local", "chessdb", "lichess"] as const;
export type EngineKind = (typeof ENGINE_KINDS)[number];

export type { EngineSetting };
export type EngineSearchLimit = Exclude<GoMode, { t: "PlayersTime" }>;

/** An engine record as the panel reads it; `record` is the stored object, kept for writing. */
export type Engine = {
  kind: EngineKind;
  name: string;
  /** The executable of a local engine; empty for the online ones. */
  path: string;
  loaded: boolean;
  go: EngineSearchLimit | null;
  settings: EngineSetting[];
  record: EngineRecord;
};

export function engineOf(record: EngineRecord): Engine {
  return {
    kind: record.type,
    name: record.name,
    path: record.type === "local" ? record.path : "",
    loaded: record.loaded === true,
    go: record.go ?? null,
    settings: record.settings ?? [],
    record,
  };
}

/** The records with the loaded ones in `order` (names), unloaded ones left where they are. */
export function withLoadedOrder(records: readonly EngineRecord[], order: readonly string[]): EngineRecord[] {
  const loaded = new Map(records.filter((r) => r.loaded === true).map((r) => [r.name, r]));
  const queue = order.map((name) => loaded.get(name)).filter((r): r is EngineRecord => !!r);
  return records.map((r) => (r.loaded === true ? (queue.shift() ?? r) : r));
}

/** The tab text an engine runs under in the core, which keys its process with the path.
 * Engines of one path would otherwise share one process per tab and re-target each other, so
 * every engine whose path another loaded engine also has runs under the tab id followed by
 * its name; `kill_engines` with the tab id still reaches it. */
export function coreTabOf(tabId: string, engine: Engine, loaded: readonly Engine[]): string {
  if (engine.kind !== "local") return tabId;
  const shared = loaded.some(
    (other) => other.name !== engine.name && other.kind === "local" && other.path === engine.path,
  );
  return shared ? `${tabId}:${engine.name}` : tabId;
}

// ---------------------------------------------------------------------------------------
// Colours

/** Strong and pale colours of the first four loaded engines; others draw no arrows. */
export const ENGINE_COLOURS = [
  { strong: "blue", pale: "paleBlue" },
  { strong: "green", pale: "paleGreen" },
  { strong: "red", pale: "paleRed" },
  { strong: "yellow", pale: "yellow" },
] as const;

/** The Mantine colour of the engine numbered `index`, or null for the theme's own. */
export const engineColour = (index: number): string | null => ENGINE_COLOURS[index]?.strong ?? null;

// ---------------------------------------------------------------------------------------
// State per tab and engine, per tab, per engine name (all in memory)

export type TabEngineSettings = {
  enabled: boolean;
  settings: EngineSetting[];
  go: EngineSearchLimit;
  /** Changes go back to the engine record, and the record's changes come into the tab. */
  synced: boolean;
};

export function defaultTabSettings(engine: Engine): TabEngineSettings {
  return { enabled: false, settings: engine.settings, go: engine.go ?? { t: "Infinite" }, synced: true };
}

/** What the tab runs the engine with: with `synced`, the record's limit and options. */
export function effectiveSettings(tab: TabEngineSettings | null, engine: Engine): TabEngineSettings {
  const base = tab ?? defaultTabSettings(engine);
  if (!base.synced) return base;
  return { ...base, settings: engine.settings, go: engine.go ?? { t: "Infinite" } };
}

/** A tab's change to its settings of an engine: the tab's new settings, and what goes back
 * into the engine record (null when nothing does). Synced, a changed limit or options go back
 * to the record; syncing again takes the record's limit and options; unsynced, the tab keeps
 * its own copy and the record is left alone. */
export function changeTabSettings(
  current: TabEngineSettings,
  change: Partial<TabEngineSettings>,
  engine: Engine,
): { next: TabEngineSettings; record: Pick<TabEngineSettings, "settings" | "go"> | null } {
  const next = { ...current, ...change };
  if (change.synced && !current.synced) {
    next.settings = engine.settings;
    next.go = engine.go ?? { t: "Infinite" };
  }
  const written = next.synced && ("settings" in change || "go" in change);
  return { next, record: written ? { settings: next.settings, go: next.go } : null };
}

export type EngineAnalysis = {
  /** The last lines of each search, by search key. */
  lines: ReadonlyMap<string, BestMoves[]>;
  progress: number;
};
export const noAnalysis: EngineAnalysis = { lines: new Map(), progress: 0 };

function keyedFamily<T>(initial: T) {
  const values = new Map<string, PrimitiveAtom<T>>();
  const family = (...parts: string[]) => {
    const key = parts.join("\u0000");
    let value = values.get(key);
    if (!value) values.set(key, (value = atom(initial)));
    return value;
  };
  /** Forgets every value whose first part is `first` (a closed tab). */
  family.dropFirst = (first: string) => {
    for (const key of values.keys()) if (key.split("\u0000")[0] === first) values.delete(key);
  };
  return family;
}

/** Null until the tab changes anything: then the tab's own copy. */
export const tabEngineSettingsFamily = keyedFamily<TabEngineSettings | null>(null);
export const engineAnalysisFamily = keyedFamily<EngineAnalysis>(noAnalysis);
export const threatFamily = keyedFamily(false);
/** Names of the engine blocks the user closed in the tab; all are open at first. */
export const closedBlocksFamily = keyedFamily<readonly string[]>([]);
export const PANEL_TABS = ["engines", "report", "review", "logs"] as const;
export type PanelTab = (typeof PANEL_TABS)[number];
export const panelTabFamily = keyedFamily<PanelTab>("engines");
export const scoreDisplayFamily = keyedFamily<"cp" | "wdl">("cp");

export const ANALYSIS_PANEL_SCROLL = "analysis-panel-scroll";

// ---------------------------------------------------------------------------------------
// What is searched

/** The key under which the lines of a search are kept. */
export const searchKey = (fen: string, moves: readonly string[]) => `${fen}:${moves.join(",")}`;

/** The position with the other side to move and no en passant square, or null when that is
 * no legal position (the side to move is in check, so the other side could take the king). */
export function threatFen(fen: string): string | null {
  const setup = parseFen(fen.trim());
  if (setup.isErr) return null;
  const flipped = { ...setup.value, turn: opposite(setup.value.turn), epSquare: undefined };
  if (flipped.turn === "white") flipped.fullmoves += 1;
  const pos = Chess.fromSetup(flipped);
  if (pos.isErr) return null;
  return makeFen(pos.value.toSetup());
}

export type SearchedPosition = { fen: string; moves: string[]; key: string; threat: boolean };

/** What an engine searches: the game from its root, or in threat mode the current position
 * with the turn flipped. Threat mode is off where it makes no legal position (in check). */
export function searchedPosition(
  rootFen: string,
  moves: readonly string[],
  currentFen: string,
  threat: boolean,
): SearchedPosition {
  const flipped = threat ? threatFen(currentFen) : null;
  if (flipped) return { fen: flipped, moves: [], key: searchKey(flipped, []), threat: true };
  return { fen: rootFen, moves: [...moves], key: searchKey(rootFen, moves), threat: false };
}

/** The key of the other mode's lines, removed when new lines arrive. */
export function otherModeKey(
  searched: SearchedPosition,
  rootFen: string,
  moves: readonly string[],
  currentFen: string,
) {
  if (searched.threat) return searchKey(rootFen, moves);
  const flipped = threatFen(currentFen);
  return flipped ? searchKey(flipped, []) : null;
}

/** The wait after a change before a search starts or stops; a change within it waits again. */
export const START_DELAY_MS = 50;

/** The order of one engine's stops and searches. A search is sent once the stop sent before
 * it has been answered (sent at once, it could reach the core first and be answered from the
 * search being stopped, which the stop then ends). A search still waiting when a newer stop or
 * search is asked for is never sent: the newer one is what the user wants, and a stop does not
 * wait for a search, which answers only when the engine ends. A stop is sent only when a search
 * went out since the last stop: with nothing searching there is nothing to stop. Once ended (the
 * engine's runner is gone, its tab closed), nothing more is sent. */
export function engineCommandOrder() {
  let stopping: Promise<unknown> = Promise.resolve();
  let latest = 0;
  let searching = false;
  let ended = false;
  return {
    stop(send: () => Promise<unknown>) {
      latest += 1;
      if (ended || !searching) return;
      searching = false;
      stopping = send();
    },
    /** The search's answer, or undefined when it was superseded before it was sent. */
    search<T>(send: () => Promise<T>): Promise<T | undefined> {
      const turn = (latest += 1);
      return stopping.then(() => {
        if (ended || turn !== latest) return undefined;
        searching = true;
        return send();
      });
    },
    /** A search still waiting for a stop's answer is dropped, and so is all that comes later:
     * sent after its tab's engines were killed, it would start an engine nobody owns. */
    end() {
      ended = true;
    },
  };
}

/** Whether the game ends in the position (mate, stalemate, insufficient material). */
export function isGameOver(fen: string): boolean {
  const setup = parseFen(fen.trim());
  if (setup.isErr) return false;
  const pos = Chess.fromSetup(setup.value);
  return pos.isOk && pos.value.isEnd();
}

export type Expected = {
  engine: string;
  /** The tab text the engine runs under in the core. */
  tab: string;
  fen: string;
  moves: readonly string[];
  gameOver: boolean;
};

/** Whether an event holds lines of the search the engine block is waiting for. */
export function acceptsPayload(payload: BestMovesPayload, expected: Expected): boolean {
  return (
    !expected.gameOver &&
    payload.engine === expected.engine &&
    payload.tab === expected.tab &&
    payload.fen === expected.fen &&
    payload.moves.length === expected.moves.length &&
    payload.moves.every((m, i) => m === expected.moves[i])
  );
}

/** The options sent with a search: values as text (null as empty), Chess960 switched on for a
 * Chess960 game unless the engine's options name it already. */
export function searchOptions(settings: readonly EngineSetting[], chess960: boolean) {
  const options = optionsAsText(settings);
  if (chess960 && !options.some((o) => o.name === "UCI_Chess960"))
    options.push({ name: "UCI_Chess960", value: "true" });
  return options;
}

export const multiPvOf = (settings: readonly EngineSetting[]) => {
  const value = Number(settings.find((s) => s.name === "MultiPV")?.value ?? 1);
  return Number.isFinite(value) && value >= 1 ? Math.floor(value) : 1;
};

// ---------------------------------------------------------------------------------------
// Display rules

/** The move number shown before the `index`-th move of a line, or null where none is shown
 * (Black's moves after the first). Threat lines start one ply later. */
export function moveNumberLabel(halfMoves: number, index: number, threat: boolean): string | null {
  const ply = halfMoves + index + (threat ? 1 : 0);
  const white = ply % 2 === 0;
  if (!white && index > 0) return null;
  return `${Math.ceil((ply + 1) / 2)}${white ? "." : "..."}`;
}

/** Nodes per second as shown: below 1000 as it is, else in thousands with "k". */
export const formatNps = (nps: number) => (nps < 1000 ? String(Math.round(nps)) : `${Math.round(nps / 1000)}k`);

/** The engine's conversation as CSV lines: type, ", ", the line without trailing blanks. A
 * field holding a comma, a quote or a line break is quoted (engines print commas). */
export function logsCsv(logs: readonly EngineLog[]): string {
  const field = (text: string) => (/[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text);
  return logs.map((log) => `${field(log.type)}, ${field(log.value.trimEnd())}`).join("\n");
}

/** The side to move in a FEN. */
export const turnOf = (fen: string): Color => (fen.trim().split(/\s+/)[1] === "b" ? "black" : "white");

/** The UCI moves of a line replayed from `fen`, stopping at the first that does not play. */
export function playableMoves(fen: string, uciMoves: readonly string[], limit = Infinity) {
  const setup = parseFen(fen.trim());
  if (setup.isErr) return [];
  const made = Chess.fromSetup(setup.value);
  if (made.isErr) return [];
  const pos = made.value;
  const played: { from: number; to: number }[] = [];
  for (const uci of uciMoves.slice(0, limit)) {
    const move = parseUci(uci);
    if (!move || !isNormal(move)) break;
    // Standard castling comes as the king's two-square step; the rules take king onto rook.
    const normal = normalizeMove(pos, move);
    if (!pos.isLegal(normal)) break;
    played.push({ from: move.from, to: move.to });
    pos.play(normal);
  }
  return played;
}

// ---------------------------------------------------------------------------------------
// Arrows

export type EngineArrow = { orig: string; dest: string; brush: string; lineWidth: number };

/** One engine's lines for the board: the position they were searched from, its lines. */
export type ArrowSource = { index: number; fen: string; lines: readonly BestMoves[] };

const squareName = (square: number) => `${"abcdefgh"[square % 8]}${Math.floor(square / 8) + 1}`;

/** The engines' arrows: per engine numbered 0 to 3, the lines within 10 win-chance points of
 * its first line (the searched side's view); the first move of each, and with `consecutive`
 * the first line's 3rd and 5th moves while the same piece moves on. Strong colour for the
 * first line, pale for the others; wider the closer a line is to the best. */
export function engineArrows(sources: readonly ArrowSource[], consecutive: boolean): EngineArrow[] {
  const arrows: EngineArrow[] = [];
  const drawn = new Set<string>();
  for (const { index, fen, lines } of sources) {
    const colours = ENGINE_COLOURS[index];
    if (!colours || lines.length === 0) continue;
    const side = turnOf(fen);
    const chance = (line: BestMoves) => winChance(moverCp(line.score as Score, side));
    const best = chance(lines[0]);
    lines.forEach((line, i) => {
      const gap = best - chance(line);
      if (gap > 10) return;
      const lineWidth = gap <= 2.5 ? 11 : gap <= 5 ? 7.5 : 4;
      const brush = i === 0 ? colours.strong : colours.pale;
      const moves = playableMoves(fen, line.uciMoves, 5);
      const picked = [0];
      if (consecutive && i === 0)
        for (const at of [2, 4]) {
          const previous = moves[picked[picked.length - 1]];
          if (!moves[at] || moves[at].from !== previous.to) break;
          picked.push(at);
        }
      for (const at of picked) {
        const move = moves[at];
        if (!move) break;
        const orig = squareName(move.from);
        const dest = squareName(move.to);
        if (drawn.has(orig + dest)) continue;
        drawn.add(orig + dest);
        arrows.push({ orig, dest, brush, lineWidth });
      }
    });
  }
  return arrows;
}

// ---------------------------------------------------------------------------------------
// Where lines come from

export type SearchRequest = {
  engine: Engine;
  /** The tab text the engine runs under in the core. */
  tab: string;
  go: EngineSearchLimit;
  fen: string;
  moves: string[];
  options: EngineOption[];
};

/** Answers searches of one engine kind: the progress and lines it has at once, or null when
 * they come later as "best-moves-payload" events. A failure is an error result. */
export type EngineSource = {
  search(request: SearchRequest): Promise<Result<[number, BestMoves[]] | null, string>>;
  stop(request: Pick<SearchRequest, "engine" | "tab">): Promise<void>;
};

const localSource: EngineSource = {
  search: ({ engine, tab, go, fen, moves, options }) =>
    commands.getBestMoves(engine.name, engine.path, tab, go, { fen, moves, extraOptions: options }),
  stop: async ({ engine, tab }) => {
    const stopped = await commands.stopEngine(engine.path, tab);
    if (stopped.status === "error") throw new Error(stopped.error);
  },
};

const sources = new Map<EngineKind, EngineSource>([["local", localSource]]);

/** Online services register here for their engine kind. */
export function registerEngineSource(kind: EngineKind, source: EngineSource) {
  sources.set(kind, source);
}

export const sourceOf = (kind: EngineKind): EngineSource | undefined => sources.get(kind);

type PayloadHandler = (payload: BestMovesPayload) => void;
const payloadHandlers = new Set<PayloadHandler>();
let listening: Promise<unknown> | null = null;

/** Every "best-moves-payload" goes to each handler; one subscription serves them all. */
export function onBestMoves(handler: PayloadHandler): () => void {
  payloadHandlers.add(handler);
  listening ??= events.bestMovesPayload.listen(({ payload }) => {
    for (const h of payloadHandlers) h(payload);
  });
  return () => void payloadHandlers.delete(handler);
}
