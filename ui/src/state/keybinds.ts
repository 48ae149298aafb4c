// The keyboard shortcuts' default bindings, in their listed order.
export type Keybind = { name: string; keys: string };
export type Keybinds = Record<string, Keybind>;

export const defaultKeybinds: Keybinds = {
  NEW_TAB: { name: "New tab", keys: "ctrl+t" },
  CLOSE_TAB: { name: "Close tab", keys: "ctrl+w" },
  OPEN_FILE: { name: "Open File", keys: "ctrl+o" },
  SAVE_FILE: { name: "Save File", keys: "ctrl+s" },
  SWAP_ORIENTATION: { name: "Swap orientation", keys: "f" },
  CLEAR_SHAPES: { name: "Clear shapes", keys: "ctrl+l" },
  NEXT_MOVE: { name: "Next move", keys: "arrowright" },
  PREVIOUS_MOVE: { name: "Previous move", keys: "arrowleft" },
  GO_TO_BRANCH_START: { name: "Go to start of branch", keys: "arrowup" },
  GO_TO_BRANCH_END: { name: "Go to end of branch", keys: "arrowdown" },
  GO_TO_START: { name: "Go to start of game", keys: "shift+arrowup" },
  GO_TO_END: { name: "Go to end of game", keys: "shift+down" },
  NEXT_BRANCH: { name: "Next branch", keys: "c" },
  PREVIOUS_BRANCH: { name: "Previous branch", keys: "x" },
  NEXT_BRANCHING: { name: "Next branching point", keys: "shift+arrowright" },
  PREVIOUS_BRANCHING: { name: "Previous branching point", keys: "shift+arrowleft" },
  DELETE_MOVE: { name: "Delete move", keys: "delete" },
  CYCLE_TABS: { name: "Cycle tabs", keys: "ctrl+tab" },
  REVERSE_CYCLE_TABS: { name: "Reverse cycle tabs", keys: "ctrl+shift+tab" },
  TOGGLE_EVAL_BAR: { name: "Toggle Eval Bar and Arrows", keys: "z" },
  PRACTICE_TAB: { name: "Go to practice tab", keys: "p" },
  ANALYSIS_TAB: { name: "Go to analysis tab", keys: "a" },
  DATABASE_TAB: { name: "Go to database tab", keys: "b" },
  ANNOTATE_TAB: { name: "Go to annotate tab", keys: "d" },
  INFO_TAB: { name: "Go to info tab", keys: "i" },
  ANNOTATION_BRILLIANT: { name: "Toggle brilliant move annotation", keys: "1" },
  ANNOTATION_GOOD: { name: "Toggle good move annotation", keys: "2" },
  ANNOTATION_INTERESTING: { name: "Toggle interesting move annotation", keys: "3" },
  ANNOTATION_DUBIOUS: { name: "Toggle dubious move annotation", keys: "4" },
  ANNOTATION_MISTAKE: { name: "Toggle mistake move annotation", keys: "5" },
  ANNOTATION_BLUNDER: { name: "Toggle blunder move annotation", keys: "6" },
  TOGGLE_ALL_ENGINES: { name: "Toggle all engines", keys: "ctrl+a" },
  TOGGLE_BLUR: { name: "Toggle blur", keys: "ctrl+b" },
  PREVIOUS_GAME: { name: "Previous game", keys: "pageup" },
  NEXT_GAME: { name: "Next game", keys: "pagedown" },
};

// ---- combination texts ---------------------------------------------------------------
// A combination is lower-case parts joined by "+"; alternatives are separated by ",".

const ALIASES: Record<string, string> = {
  esc: "escape",
  return: "enter",
  ".": "period",
  ",": "comma",
  "-": "slash",
  " ": "space",
  "`": "backquote",
  "#": "backslash",
  "+": "bracketright",
  ShiftLeft: "shift",
  ShiftRight: "shift",
  AltLeft: "alt",
  AltRight: "alt",
  MetaLeft: "meta",
  MetaRight: "meta",
  OSLeft: "meta",
  OSRight: "meta",
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
};

/** One part or key code in its normal form: "KeyT" is "t", "ArrowUp" and "arrowup" are "up". */
export function normalizeKey(part: string): string {
  return (ALIASES[part] ?? part)
    .trim()
    .toLowerCase()
    .replace(/key|digit|numpad|arrow/, "");
}

const MODIFIERS = ["ctrl", "control", "shift", "alt", "meta", "mod"];
export const isModifier = (name: string) => MODIFIERS.includes(name);

export type Combination = { ctrl: boolean; shift: boolean; alt: boolean; meta: boolean; mod: boolean; keys: string[] };

/** The alternatives of a combination text, each as modifier flags and key names. */
export function parseCombination(text: string): Combination[] {
  return text
    .split(/(?<!\+),/)
    .filter((alternative) => alternative.trim() !== "")
    .map((alternative) => {
      const parts = alternative.split("+").map(normalizeKey);
      const has = (...names: string[]) => parts.some((p) => names.includes(p));
      return {
        ctrl: has("ctrl", "control"),
        shift: has("shift"),
        alt: has("alt"),
        meta: has("meta"),
        mod: has("mod"),
        keys: parts.filter((p) => p !== "" && !isModifier(p)),
      };
    });
}

/** What a key press looks like to the matchers. */
export type KeyPress = Pick<KeyboardEvent, "code" | "key" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">;

function modifiersAgree(c: Combination, e: KeyPress, pressed: string): boolean {
  const self = (name: string) => pressed === name;
  if (c.alt !== e.altKey && !self("alt")) return false;
  if (c.shift !== e.shiftKey && !self("shift")) return false;
  if (c.mod) return e.ctrlKey || e.metaKey || self("ctrl") || self("meta");
  return (c.meta === e.metaKey || self("meta")) && (c.ctrl === e.ctrlKey || self("ctrl"));
}

/** The component matcher: aliases and prefixes, modifier-only presses, several held keys. */
export function matchesCombination(text: string, e: KeyPress, held: ReadonlySet<string> = new Set()): boolean {
  const code = normalizeKey(e.code);
  const key = (e.key ?? "").toLowerCase();
  return parseCombination(text).some((c) => {
    if (!c.keys.includes(code) && !c.keys.includes(key) && !isModifier(code)) return false;
    if (!modifiersAgree(c, e, code)) return false;
    if (c.keys.length === 1) return c.keys[0] === code || c.keys[0] === key;
    return c.keys.length > 1 && c.keys.every((k) => held.has(k));
  });
}

/** The list matcher: the first key of the combination against the pressed key; the
 * modifiers agree exactly. Combinations are read as the component matcher reads them. */
export function matchesListCombination(text: string, e: KeyPress): boolean {
  const code = normalizeKey(e.code);
  const key = (e.key ?? "").toLowerCase();
  return parseCombination(text).some((c) => {
    if (c.keys.length === 0) return false;
    if (c.alt !== e.altKey || c.shift !== e.shiftKey) return false;
    if (c.mod ? !(e.ctrlKey || e.metaKey) : c.ctrl !== e.ctrlKey || c.meta !== e.metaKey) return false;
    return c.keys[0] === code || c.keys[0] === normalizeKey(key);
  });
}

// Key names of the menu's accelerators, for keys whose name is not their own letter.
const ACCELERATOR_KEYS: Record<string, string> = {
  up: "Up",
  down: "Down",
  left: "Left",
  right: "Right",
  tab: "Tab",
  enter: "Return",
  escape: "Escape",
  space: "space",
  delete: "Delete",
  backspace: "BackSpace",
  insert: "Insert",
  home: "Home",
  end: "End",
  pageup: "Page_Up",
  pagedown: "Page_Down",
  period: "period",
  comma: "comma",
  slash: "slash",
  backslash: "backslash",
  backquote: "grave",
  minus: "minus",
  equal: "equal",
  semicolon: "semicolon",
  quote: "apostrophe",
  bracketleft: "bracketleft",
  bracketright: "bracketright",
};

/** The accelerator a menu shows for a combination ("ctrl+t" is "Ctrl+T"), modifiers first;
 * undefined for one the menu cannot express (no key, several keys). */
export function accelerator(text: string): string | undefined {
  const [first] = parseCombination(text);
  if (!first || first.keys.length !== 1) return undefined;
  const name = first.keys[0];
  const key = /^[a-z0-9]$/.test(name)
    ? name.toUpperCase()
    : /^f([1-9]|1[0-2])$/.test(name)
      ? name.toUpperCase()
      : ACCELERATOR_KEYS[name];
  if (!key) return undefined;
  const modifiers = [
    first.mod ? "CmdOrCtrl" : first.ctrl ? "Ctrl" : null,
    first.shift ? "Shift" : null,
    first.alt ? "Alt" : null,
    first.meta && !first.mod ? "Super" : null,
  ].filter((m) => m !== null);
  return [...modifiers, key].join("+");
}
