// Every stored setting: its key, default, storage and limits, defined once here.
import { atom, type WritableAtom } from "jotai";
import { commands } from "../bindings";
import { unwrapResult } from "../utils/unwrap";
import { atomWithStorage, RESET } from "jotai/utils";
import {
  type Area,
  jsonStorage,
  lenientListStorage,
  mergingStorage,
  type SyncStorage,
  type Validator,
  validatedStorage,
} from "./storage";
import { defaultKeybinds, type Keybinds } from "./keybinds";
import { isRecord, validEngine, validExplorerOptions, validTabs, validDeck, validWindows } from "./validators";
import { type AccountSession, validAccountSession } from "./accounts";
import type {
  EngineRecord,
  ExplorerOptions,
  MissingMove,
  MosaicNode,
  RepertoireDeck,
  SortStatus,
  TabRecord,
} from "./records";
import { NO_MARKS, type PuzzleMarks, type PuzzleSessionEntry, validMarks, validSession } from "./puzzles";

export type {
  DeckCard,
  DeckLog,
  EngineRecord,
  ExplorerOptions,
  FileRecord,
  MissingMove,
  MosaicNode,
  RepertoireDeck,
  SortStatus,
  StoredCard,
  TabRecord,
  TabType,
} from "./records";

export type SettingAtom<T> = WritableAtom<T, [T | typeof RESET | ((prev: T) => T | typeof RESET)], void>;

/** A setting kept in web storage. `start`: read when the script loads instead of at first use. */
export function persistedSetting<T>(
  key: string,
  initial: T,
  storage: SyncStorage<T>,
  options: { start?: boolean } = {},
): SettingAtom<T> {
  return atomWithStorage<T>(key, initial, storage, { getOnInit: options.start ?? false }) as SettingAtom<T>;
}

const json = <T>(which: Area = "local") => jsonStorage<T>(which);
const setting = <T>(key: string, initial: T, options: { start?: boolean; area?: Area } = {}) =>
  persistedSetting<T>(key, initial, json<T>(options.area), options);

/** A whole number kept within [min, max] wherever it is read or written. */
function clampedSetting(key: string, initial: number, min: number, max: number): SettingAtom<number> {
  const clamp = (v: unknown) => {
    const n = typeof v === "number" && Number.isFinite(v) ? Math.round(v) : initial;
    return Math.min(max, Math.max(min, n));
  };
  const stored = setting<number>(key, initial);
  return atom(
    (get) => clamp(get(stored)),
    (get, set, update: number | typeof RESET | ((prev: number) => number | typeof RESET)) => {
      const next = typeof update === "function" ? update(clamp(get(stored))) : update;
      set(stored, next === RESET ? RESET : clamp(next));
    },
  ) as SettingAtom<number>;
}

/** A tab id: 8 lower-case hexadecimal digits, drawn again while an open tab has it or a
 * (closed) tab's game is stored under it. */
export function newTabId(tabs: readonly { value: string }[] = []): string {
  const group = () =>
    Math.floor((1 + Math.random()) * 0x10000)
      .toString(16)
      .substring(1);
  for (;;) {
    const id = group() + group();
    const stored = typeof sessionStorage !== "undefined" && sessionStorage.getItem(id) !== null;
    if (!stored && !tabs.some((t) => t.value === id)) return id;
  }
}

const firstTab: TabRecord = { name: "New Tab", value: newTabId(), type: "new" };

export const enginesAtom = persistedSetting<EngineRecord[]>("engines", [], lenientListStorage("local", validEngine));
export const tabsAtom = persistedSetting<TabRecord[]>("tabs", [firstTab], validatedStorage("session", validTabs));
export const activeTabAtom = setting<string | null>("activeTab", firstTab.value, { area: "session" });
export const documentDirAtom = setting<string>("document-dir", "", { start: true });
export const fontSizeAtom = setting<number>("font-size", 100);
export const moveNotationTypeAtom = setting<"symbols" | "letters">("letters", "symbols");
export const moveMethodAtom = setting<"drag" | "select" | "both">("move-method", "both");
export const spellCheckAtom = setting<boolean>("spell-check", false);
export const moveInputAtom = setting<boolean>("move-input", false);
export const showDestsAtom = setting<boolean>("show-dests", true);
export const moveHighlightAtom = setting<boolean>("move-highlight", true);
export const snapArrowsAtom = setting<boolean>("snap-dests", true);
export const showArrowsAtom = setting<boolean>("show-arrows", true);
export const showConsecutiveArrowsAtom = setting<boolean>("show-consecutive-arrows", false);
export const showBestMoveArrowAtom = setting<boolean>("show-best-move-arrow", true);
export const showMultipleBestMoveArrowsAtom = setting<boolean>("show-multiple-best-move-arrows", false);
export const eraseDrawablesOnClickAtom = setting<boolean>("erase-drawables-on-click", false);
export const autoPromoteAtom = setting<boolean>("auto-promote", true);
export const autoSaveAtom = setting<boolean>("auto-save", true);
export const previewBoardOnHoverAtom = setting<boolean>("preview-board-on-hover", true);
export const boardScrollAtom = setting<boolean>("board-scroll", true);
export const animationSpeedAtom = setting<number>("animation-speed", 500);
export const forcedEnPassantAtom = setting<boolean>("forced-ep", false);
export const quickLiveAnalysisAtom = setting<boolean>("quick-live-analysis", false);
export const quickLiveAnalysisFallbackAtom = setting<boolean>("quick-live-analysis-fallback-on-ambiguous", true);
export const quickLiveAnalysisMinimiseMainAtom = setting<boolean>("quick-live-analysis-minimise-main", true);
export const compactShowMiniBoardAtom = setting<boolean>("compact-show-mini-board", true);
export const compactShowBestMoveArrowsAtom = setting<boolean>("compact-show-best-move-arrows", true);
export const compactLinesCountAtom = clampedSetting("compact-mini-board-lines-count", 2, 1, 5);
export const compactRefreshIntervalAtom = clampedSetting("compact-auto-refresh-interval-ms", 4000, 1000, 30000);
export const showCoordinatesAtom = setting<boolean>("show-coordinates", false, { start: true });
export const soundCollectionAtom = setting<string>("sound-collection", "standard", { start: true });
export const soundVolumeAtom = setting<number>("sound-volume", 0.8, { start: true });
export const pieceSetAtom = setting<string>("piece-set", "staunty");
export const boardImageAtom = setting<string>("board-image", "wood.jpg");
export const primaryColorAtom = setting<string>("accent-color", "caramel");
/** The online accounts; the list may hold tokens of earlier versions, so it is never logged. */
export const sessionsAtom = persistedSetting<AccountSession[]>(
  "sessions",
  [],
  lenientListStorage("local", validAccountSession, { secret: true }),
);
export const nativeBarAtom = setting<boolean>("native-bar", false);
export const referenceDbAtom = setting<string | null>("reference-database", null);
export const puzzleDbAtom = setting<string | null>("puzzle-db", null);
export const percentageCoverageAtom = setting<number>("percentage-coverage", 95);
export const minimumGamesAtom = setting<number>("minimum-games", 5);
/** Per tab id, the repertoire's missing moves found by its last search (null: none yet). */
export const missingMovesAtom = setting<Record<string, MissingMove[] | null>>("missing-moves", {}, { area: "session" });
/** Per tab id, the first move that could not be played in the tab's game, while its saves are
 * held back until the user confirms. */
export const heldSavesAtom = setting<Record<string, string>>("held-saves", {}, { area: "session" });
/** Per tab id, the text of the tab's game as last read from its file or written to it: what a
 * save of the tab expects to replace there. */
export const fileGameTextsAtom = setting<Record<string, string>>("file-game-texts", {}, { area: "session" });
/** Per tab id, why the core refused to save the tab's game over its file (that game changed,
 * or was read incompletely), while its automatic saves stop until the user decides. */
export const refusedSavesAtom = setting<Record<string, string>>("refused-saves", {}, { area: "session" });
export const hidePuzzleRatingAtom = setting<boolean>("hide-puzzle-rating", false);
export const progressivePuzzlesAtom = setting<boolean>("progressive-puzzles", false);
export const jumpToNextPuzzleAtom = setting<boolean>("puzzle-jump-immediately", false);
export const puzzlePhaseFilterAtom = setting<"all" | "opening" | "middlegame" | "endgame">(
  "puzzle-phase-filter",
  "all",
);
export const lichessAllOptionsAtom = persistedSetting<ExplorerOptions>(
  "lichess-all-options",
  {
    ratings: [1000, 1200, 1400, 1600, 1800, 2000, 2200, 2500],
    speeds: ["bullet", "blitz", "rapid", "classical", "correspondence"],
    color: "white",
  },
  validatedStorage("local", validExplorerOptions),
  { start: true },
);
export const lichessMasterOptionsAtom = persistedSetting<ExplorerOptions>(
  "lichess-master-options",
  {},
  validatedStorage("local", validExplorerOptions),
  { start: true },
);
export const reviewDatabaseAtom = setting<string | null>("review-database", null);
export const quickPuzzleParallelAtom = setting<number>("quick-puzzle-parallel", 1);
export const keybindsAtom = persistedSetting<Keybinds>(
  "keybinds",
  defaultKeybinds,
  mergingStorage("local", (entry) => isRecord(entry) && typeof entry.keys === "string"),
  // Read at start: the menu is built with the stored bindings, not first with the defaults.
  { start: true },
);
export const reportSettingsAtom = setting("report-settings", {
  novelty: true,
  reversed: true,
  goMode: { t: "Time", c: 500 },
  engine: "",
});
export const windowsStateAtom = persistedSetting<{ currentNode: MosaicNode }>(
  "windowsState",
  {
    currentNode: {
      direction: "row",
      first: "left",
      second: { direction: "column", first: "topRight", second: "bottomRight" },
    },
  },
  validatedStorage("local", validWindows),
);
export const fileTableSortAtom = setting<SortStatus>(
  "FileTable-sort-status",
  { columnAccessor: "lastModified", direction: "desc" },
  { start: true },
);
export const repertoireBuildSortAtom = setting<SortStatus>(
  "RepertoireBuildPanel-sort-status",
  { columnAccessor: "move", direction: "asc" },
  { start: true },
);

/** The key of the spaced-repetition deck of game `game` of the repertoire file `file`. */
export const deckKey = (file: string, game: number) => `deck-${file}-${game}`;

const decks = new Map<string, SettingAtom<RepertoireDeck>>();

/** The spaced-repetition deck of one repertoire game; one setting per key, made on first use. */
export function deckSetting(file: string, game: number): SettingAtom<RepertoireDeck> {
  const key = deckKey(file, game);
  let deck = decks.get(key);
  if (!deck) {
    deck = persistedSetting<RepertoireDeck>(key, { positions: [], logs: [] }, validatedStorage("local", validDeck));
    decks.set(key, deck);
  }
  return deck;
}

/** Per-tab settings, one atom per key for the run. */
function perTab<T>(make: (id: string) => SettingAtom<T>) {
  const made = new Map<string, SettingAtom<T>>();
  return (id: string) => {
    let value = made.get(id);
    if (!value) made.set(id, (value = make(id)));
    return value;
  };
}

/** A puzzles tab's session, the list of its entries, under the tab id + "-puzzles". */
export const puzzleSessionSetting = perTab((id) =>
  persistedSetting<PuzzleSessionEntry[]>(`${id}-puzzles`, [], validatedStorage("session", validSession), {
    start: true,
  }),
);
/** A puzzles tab's marks and activity rows by entry, for the run like the session. */
export const puzzleMarksSetting = perTab((id) =>
  persistedSetting<PuzzleMarks>(`${id}-puzzle-marks`, NO_MARKS, validatedStorage("session", validMarks), {
    start: true,
  }),
);

/** The session key under which a board hands its position to a new puzzle builder tab: the
 * JSON object {"fen": ...}, read once and removed by the builder. */
export const puzzleBuilderInitKey = (tabId: string) => `puzzle-builder-init:${tabId}`;

/** The deck setting of a key, only when one was made. */
export const openDeckSetting = (key: string) => decks.get(key);

/** Plain-text keys kept outside the JSON mechanism. */
export const LANG_KEY = "lang";
export const COLOR_SCHEME_KEY = "color-scheme";

export const LANGUAGES = [
  "en_US",
  "be_BY",
  "zh_CN",
  "zh_TW",
  "fr_FR",
  "pl_PL",
  "nb_NO",
  "pt_PT",
  "ru_RU",
  "es_ES",
  "it_IT",
  "uk_UA",
  "tr_TR",
  "ko_KR",
  "de_DE",
] as const;

export function storedLanguage(): string {
  return window.localStorage.getItem(LANG_KEY) ?? "en_US";
}

/** Help > Clear saved data: every engine stopped (after the reload no tab is left to stop its
 * own), both storages emptied, then the page is loaded again. */
export async function clearSavedData() {
  try {
    unwrapResult(await commands.killEngines(""));
  } catch {
    // Shown by unwrapResult; the data is cleared all the same.
  }
  window.localStorage.clear();
  window.sessionStorage.clear();
  window.location.reload();
}

export { isRecord, type Validator };
