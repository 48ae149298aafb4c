// The record formats of stored settings, shared by the settings and their validators.

/** Every kind of tab, in the order the interface offers them. */
export const TAB_TYPES = [
  "new",
  "play",
  "analysis",
  "repertoire",
  "puzzles",
  "review",
  "puzzleGenerator",
  "puzzleBuilder",
] as const;
export type TabType = (typeof TAB_TYPES)[number];

export type FileRecord = {
  type: "file";
  name: string;
  path: string;
  numGames: number;
  metadata: { type: string; tags: string[] };
  lastModified: number;
};

export type TabRecord = {
  name: string;
  value: string;
  type: TabType;
  gameNumber?: number | null;
  file?: FileRecord | null;
};

/** One UCI option to set: its value as the engine's declaration types it (null for none). */
export type EngineSetting = { name: string; value: string | number | boolean | null };
/** What an engine searches for, without clock times (those are a game's own). */
export type EngineGo =
  { t: "Depth"; c: number } | { t: "Time"; c: number } | { t: "Nodes"; c: number } | { t: "Infinite" };

type EngineCommon = {
  name: string;
  image?: string;
  /** Enabled: offered by the board's engine panel and the other pages. */
  loaded?: boolean;
  enabled?: boolean;
  go?: EngineGo;
  settings?: EngineSetting[];
};

/** A UCI executable on disk, run by the core. */
export type LocalEngine = EngineCommon & {
  type: "local";
  /** May be empty; records written before versions were kept have none. */
  version?: string;
  path: string;
  elo?: number;
  downloadSize?: number;
  downloadLink?: string;
};

export const REMOTE_ENGINE_TYPES = ["chessdb", "lichess"] as const;
export type RemoteEngineType = (typeof REMOTE_ENGINE_TYPES)[number];

/** An online evaluation service asked in place of a process. */
export type RemoteEngine = EngineCommon & { type: RemoteEngineType; url: string };

/** One element of the setting "engines". */
export type EngineRecord = LocalEngine | RemoteEngine;
export type SortStatus = { columnAccessor: string; direction: "asc" | "desc" };
export type ExplorerOptions = Record<string, unknown>;
export type MosaicNode =
  string | { direction: "row" | "column"; first: MosaicNode; second: MosaicNode; splitPercentage?: number };

/** The scheduler's card of a deck position, as stored: instants are ISO 8601 texts. */
export type StoredCard = {
  due: string;
  stability: number;
  difficulty: number;
  elapsed_days: number;
  scheduled_days: number;
  reps: number;
  lapses: number;
  /** 0 new, 1 learning, 2 review, 3 relearning. */
  state: number;
  last_review?: string;
};

/** A position of a repertoire where its side must move, and the repertoire's move there. */
export type DeckCard = { fen: string; answer: string; card: StoredCard };

/** The scheduler's log of one review, with the position reviewed. */
export type DeckLog = {
  rating: number;
  state: number;
  due: string;
  stability: number;
  difficulty: number;
  elapsed_days: number;
  last_elapsed_days: number;
  scheduled_days: number;
  review: string;
  fen: string;
};

export type RepertoireDeck = { positions: DeckCard[]; logs: DeckLog[] };

/** An opponent's reply, frequent in the reference database, that a repertoire lacks. */
export type MissingMove = {
  /** The path of the node where the reply is played. */
  position: number[];
  /** The reply's SAN. */
  move: string;
  /** Games with that reply. */
  games: number;
  /** games / all games of the position, 0..1. */
  percentage: number;
};
