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

export type EngineRecord = Record<string, unknown> & { name: string };
export type SortStatus = { columnAccessor: string; direction: "asc" | "desc" };
export type ExplorerOptions = Record<string, unknown>;
export type MosaicNode =
  string | { direction: "row" | "column"; first: MosaicNode; second: MosaicNode; splitPercentage?: number };
