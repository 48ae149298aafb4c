// Which keys each language's own table holds; the English table holds them all.
import { en } from "./en";

// Every language's table holds these namespaces, less the keys listed below them.
const SHARED_NAMESPACES = [
  "Common",
  "GoMode",
  "Annotate",
  "RichText",
  "TimeControl",
  "Menu",
  "SideBar",
  "Tab",
  "Home",
  "Board",
  "Engines",
  "Databases",
  "Files",
  "Settings",
  "PgnInput",
  "DateRange",
];
const LATER_HOME = Object.keys(en).filter((k) =>
  /^Home\.Card\.(ReviewGames|CreatePuzzles|PuzzleBuilder|QuickPuzzle|Repertoire)\./.test(k),
);
const BOARD_EXTRAS = [
  ...Object.keys(en).filter((k) => k.startsWith("Board.Action.")),
  "Board.Analysis.Advantage",
  "Board.Analysis.Accuracy",
  "Board.Analysis.EnableWDL",
  "Board.Analysis.Review",
];
const MENU_EXTRAS = [
  "Menu.Help.CheckUpdate",
  "Menu.MarkAsStart",
  "Menu.PromoteToMainLine",
  "Menu.PromoteVariation",
  "Menu.CopyVariationPGN",
  "Menu.DeleteMove",
];
const SIDEBAR_EXTRAS = ["SideBar.Live", "SideBar.Activity"];
const POSITION_KEYS = Object.keys(en).filter((k) => k.startsWith("Errors.") || k.startsWith("Fen."));
const SETTINGS_LIVE = Object.keys(en).filter((k) => k.startsWith("Settings.LiveAnalysis"));
const SETTINGS_ANARCHY = Object.keys(en).filter((k) => k.startsWith("Settings.Anarchy"));
const SETTINGS_TITLE_BAR = Object.keys(en).filter((k) => k.startsWith("Settings.Appearance.TitleBar"));
const SETTINGS_SCROLL = ["Settings.ScrollThroughMoves", "Settings.ScrollThroughMoves.Desc"];
const SETTINGS_PREVIEW = ["Settings.PreviewBoard", "Settings.PreviewBoard.Desc"];
const NOT_SHARED = new Set([
  "Common.Rename",
  "Common.Recommended",
  "Common.Close",
  ...LATER_HOME,
  ...BOARD_EXTRAS,
  ...MENU_EXTRAS,
  ...SIDEBAR_EXTRAS,
  ...SETTINGS_LIVE,
  ...SETTINGS_ANARCHY,
  ...SETTINGS_TITLE_BAR,
  ...SETTINGS_SCROLL,
  ...SETTINGS_PREVIEW,
]);

/** The keys that every one of the fourteen other tables holds. */
export const SHARED_KEYS: readonly string[] = Object.keys(en).filter(
  (k) => SHARED_NAMESPACES.includes(k.slice(0, k.indexOf("."))) && !NOT_SHARED.has(k),
);

const FURTHER = [...POSITION_KEYS, ...BOARD_EXTRAS, ...MENU_EXTRAS, ...SIDEBAR_EXTRAS];
const PUZZLE_JUMP = ["Puzzle.JumpToNextPuzzleImmediately"];

/** The keys a language holds beyond the shared ones. */
export const EXTRA_KEYS: Record<string, readonly string[]> = {
  be_BY: [],
  zh_CN: [],
  zh_TW: PUZZLE_JUMP,
  fr_FR: [...FURTHER, ...SETTINGS_SCROLL],
  pl_PL: [],
  nb_NO: PUZZLE_JUMP,
  pt_PT: [],
  ru_RU: [...FURTHER, ...SETTINGS_ANARCHY],
  es_ES: PUZZLE_JUMP,
  it_IT: [],
  uk_UA: [],
  tr_TR: PUZZLE_JUMP,
  ko_KR: [...FURTHER, ...SETTINGS_TITLE_BAR, ...SETTINGS_PREVIEW],
  de_DE: PUZZLE_JUMP,
};

/** Every key of a language's own table. */
export function keysOf(language: string): string[] {
  return [...SHARED_KEYS, ...(EXTRA_KEYS[language] ?? [])];
}
