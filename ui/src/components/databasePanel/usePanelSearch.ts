// Runs the panel's search 50 ms after its query settles and shows an answer only while its
// query is still the panel's: a late answer for an earlier position or options is dropped.
import { notifications } from "@mantine/notifications";
import { useEffect, useRef, useState } from "react";
import type { PositionResult } from "../../online/explorer";
import { type DatabaseSource, type PanelSearch, SEARCH_STOPPED } from "../../state/databasePanel";
import { logError } from "../../utils/log";

export const SEARCH_DELAY_MS = 50;

type Answer = { key: string; result?: PositionResult; error?: string };
export type PanelSearchState = { result?: PositionResult; error?: string; loading: boolean };

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function usePanelSearch(search: PanelSearch | null, source: DatabaseSource, paused: boolean): PanelSearchState {
  const [answer, setAnswer] = useState<Answer | null>(null);
  const key = search?.key ?? null;
  const current = useRef(key);
  current.current = key;

  useEffect(() => {
    if (!search || paused) return;
    const timer = setTimeout(() => {
      const shown = (next: Answer) => current.current === next.key && setAnswer(next);
      search.run().then(
        (result) => shown({ key: search.key, result }),
        (e: unknown) => {
          const text = errorText(e);
          if (source !== "local") return shown({ key: search.key, error: text });
          // The newer search that stopped this one brings its own answer.
          if (text === SEARCH_STOPPED || current.current !== search.key) return;
          logError(text);
          notifications.show({ title: "Error", message: text, color: "red" });
          shown({ key: search.key, result: { stats: [], games: [] } });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
    // The search is known by its key; a new object for the same query asks nothing new.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, paused]);

  const mine = answer && answer.key === key ? answer : null;
  return { result: mine?.result, error: mine?.error, loading: search !== null && mine === null };
}
