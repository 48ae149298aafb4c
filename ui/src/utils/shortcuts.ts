// Key presses to actions: the component matcher (`useShortcut`) and the list matcher
// (`useShortcutList`), over the combinations of state/keybinds.
import { useEffect, useRef } from "react";
import { isModifier, matchesCombination, matchesListCombination, normalizeKey } from "../state/keybinds";

// The keys held down now, for combinations of several keys; kept for the whole run.
const held = new Set<string>();
if (typeof window !== "undefined") {
  window.addEventListener(
    "keydown",
    (e) => {
      // Without Meta's key-up events on some platforms, other keys held with it are let go.
      if (e.metaKey) for (const k of held) if (!isModifier(k)) held.delete(k);
      held.add(normalizeKey(e.code));
    },
    true,
  );
  window.addEventListener("keyup", (e) => held.delete(normalizeKey(e.code)), true);
  window.addEventListener("blur", () => held.clear());
}

/** Whether the focus is where typing goes: a form field or editable content. */
export function typingTarget(target: EventTarget | null, formTags = true): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  return formTags && ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

export type ShortcutOptions = { enabled?: boolean; enableOnFormTags?: boolean; preventDefault?: boolean };

/** Runs `handler` for presses of `keys` (alternatives separated by ",") while mounted. */
export function useShortcut(keys: string, handler: (e: KeyboardEvent) => void, options: ShortcutOptions = {}) {
  const { enabled = true, enableOnFormTags = false, preventDefault = false } = options;
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (!matchesCombination(keys, e, held)) return;
      if (e.target instanceof HTMLElement && e.target.isContentEditable) return;
      if (!enableOnFormTags && typingTarget(e.target)) return;
      if (preventDefault) e.preventDefault();
      latest.current(e);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [keys, enabled, enableOnFormTags, preventDefault]);
}

export type ShortcutEntry = [keys: string, handler: (e: KeyboardEvent) => void];

/** Runs the handler of the first matching entry while mounted; never while typing, and the
 * key's own action is prevented. */
export function useShortcutList(entries: ShortcutEntry[], enabled = true) {
  const latest = useRef(entries);
  useEffect(() => {
    latest.current = entries;
  });
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (typingTarget(e.target)) return;
      const entry = latest.current.find(([keys]) => matchesListCombination(keys, e));
      if (!entry) return;
      e.preventDefault();
      entry[1](e);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [enabled]);
}
