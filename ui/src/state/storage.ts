// The storages behind persisted settings: how a stored text becomes a value and back.
import { logWarn } from "../utils/log";

/** The storage interface of jotai's atomWithStorage. */
export interface SyncStorage<V> {
  getItem(key: string, initialValue: V): V;
  setItem(key: string, value: V): void;
  removeItem(key: string): void;
  subscribe?: (key: string, callback: (value: V) => void, initialValue: V) => () => void;
}

export type Area = "local" | "session";
/** Parses a value of a record format; returns undefined when the value does not match. */
export type Validator<T> = (value: unknown) => T | undefined;

export function area(which: Area): Storage {
  return which === "local" ? window.localStorage : window.sessionStorage;
}

function parse(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function write(store: Storage, key: string, value: unknown) {
  try {
    store.setItem(key, JSON.stringify(value));
  } catch {
    // A write that fails is not reported.
  }
}

function follow<T>(which: Area, decode: (key: string, initial: T) => T) {
  return (key: string, callback: (value: T) => void, initial: T) => {
    if (typeof window === "undefined") return () => {};
    const handler = (e: StorageEvent) => {
      if (e.storageArea === area(which) && e.key === key) callback(decode(key, initial));
    };
    window.addEventListener("storage", handler);
    return () => window.removeEventListener("storage", handler);
  };
}

function base<T>(which: Area, read: (key: string, initial: T) => T): SyncStorage<T> {
  return {
    getItem: read,
    setItem: (key, value) => write(area(which), key, value),
    removeItem: (key) => area(which).removeItem(key),
    subscribe: follow(which, read),
  };
}

/** JSON text; a missing or unreadable text reads as the default and nothing is written. */
export function jsonStorage<T>(which: Area): SyncStorage<T> {
  return base<T>(which, (key, initial) => {
    const text = area(which).getItem(key);
    if (text === null) return initial;
    const parsed = parse(text);
    return parsed.ok ? (parsed.value as T) : initial;
  });
}

/** JSON text of a record format; a bad text is logged and replaced by the default. */
export function validatedStorage<T>(which: Area, validate: Validator<T>): SyncStorage<T> {
  return base<T>(which, (key, initial) => {
    const store = area(which);
    const text = store.getItem(key);
    if (text === null) return initial;
    const parsed = parse(text);
    const value = parsed.ok ? validate(parsed.value) : undefined;
    if (value !== undefined) return value;
    logWarn(`Invalid value for ${key}: ${text}`);
    write(store, key, initial);
    return initial;
  });
}

/** A list whose elements that do not match are dropped; only unreadable JSON is logged, and
 * with `secret` (a list that may hold credentials) without its text. */
export function lenientListStorage<T>(
  which: Area,
  validate: Validator<T>,
  options: { secret?: boolean } = {},
): SyncStorage<T[]> {
  return base<T[]>(which, (key, initial) => {
    const store = area(which);
    const text = store.getItem(key);
    if (text === null) return initial;
    const parsed = parse(text);
    if (!parsed.ok) {
      logWarn(options.secret ? `Invalid value for ${key}` : `Invalid value for ${key}: ${text}`);
      write(store, key, initial);
      return initial;
    }
    if (!Array.isArray(parsed.value)) return [];
    return parsed.value.map(validate).filter((v): v is T => v !== undefined);
  });
}

/** An object whose missing entries are filled from the default; stored entries win, unless
 * `validEntry` refuses them. Unreadable JSON reads as the default, like the JSON storage. */
export function mergingStorage<T extends Record<string, unknown>>(
  which: Area,
  validEntry: (entry: unknown) => boolean = () => true,
): SyncStorage<T> {
  return base<T>(which, (key, initial) => {
    const text = area(which).getItem(key);
    if (text === null) return initial;
    const parsed = parse(text);
    if (!parsed.ok || typeof parsed.value !== "object" || parsed.value === null || Array.isArray(parsed.value))
      return initial;
    const merged: Record<string, unknown> = { ...(parsed.value as T) };
    for (const [action, entry] of Object.entries(initial))
      if (!(action in merged) || !validEntry(merged[action])) merged[action] = entry;
    return merged as T;
  });
}
