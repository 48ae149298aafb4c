// Answers of the core about one game database (lists, statistics), kept for the run per
// database path and question, and dropped whenever anything writes to that database.
import { useEffect, useState, useSyncExternalStore } from "react";

const answers = new Map<string, Map<string, Promise<unknown>>>();
// Per path: how many writes it has seen, so that views ask again after one.
const generations = new Map<string, number>();
const listeners = new Set<(path: string) => void>();

/** The answer kept for (`path`, `key`), asked with `load` when none is kept; a failed answer
 * is not kept, so the next asker tries again. */
export function cachedAnswer<T>(path: string, key: string, load: () => Promise<T>): Promise<T> {
  let kept = answers.get(path);
  if (!kept) answers.set(path, (kept = new Map()));
  let answer = kept.get(key) as Promise<T> | undefined;
  if (!answer) {
    const asked = load();
    answer = asked;
    kept.set(key, asked);
    asked.catch(() => {
      if (answers.get(path)?.get(key) === asked) answers.get(path)?.delete(key);
    });
  }
  return answer;
}

/** After any write to the database at `path` (import, deletion, merge, edit, download): every
 * answer kept for it is stale. The one call that every writer makes. */
export function databaseWritten(path: string) {
  answers.delete(path);
  generations.set(path, (generations.get(path) ?? 0) + 1);
  for (const listener of listeners) listener(path);
}

/** Calls `listener` after each write to any database; returns the call that stops it. */
export function onDatabaseWrite(listener: (path: string) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const subscribe = (changed: () => void) => onDatabaseWrite(changed);

/** The number of writes the database at `path` has seen in this run. */
export function useDatabaseGeneration(path: string | null): number {
  return useSyncExternalStore(subscribe, () => (path === null ? 0 : (generations.get(path) ?? 0)));
}

export type Answer<T> = { data: T | null; error: string | null; loading: boolean };

/** The kept answer for (`path`, `key`) in a component, asked again after a write to the
 * database. No path or no key asks nothing. A failure gives its text; the caller shows it.
 * While a new question of the same database is out, the last answer stays (`loading`). */
export function useCachedAnswer<T>(path: string | null, key: string | null, load: () => Promise<T>): Answer<T> {
  const generation = useDatabaseGeneration(path);
  const [answer, setAnswer] = useState<Answer<T> & { path: string | null; question: string | null }>({
    data: null,
    error: null,
    loading: false,
    path: null,
    question: null,
  });
  const question = path === null || key === null ? null : `${generation}\n${path}\n${key}`;
  useEffect(() => {
    if (path === null || key === null) return;
    let live = true;
    cachedAnswer(path, key, load).then(
      (data) => live && setAnswer({ data, error: null, loading: false, path, question }),
      (e) =>
        live &&
        setAnswer({ data: null, error: e instanceof Error ? e.message : String(e), loading: false, path, question }),
    );
    return () => {
      live = false;
    };
    // `load` answers the same question as `key`: a new function for it asks nothing new.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [question]);
  if (question === null) return { data: null, error: null, loading: false };
  if (answer.question === question) return { data: answer.data, error: answer.error, loading: false };
  // Another database's answer is never shown for this one.
  return { data: answer.path === path ? answer.data : null, error: null, loading: true };
}
