// The thin bar over the panel: the core's progress of the tab's position search, or an
// animated full bar while an answer is awaited with no figure known.
import { Progress } from "@mantine/core";
import { useEffect, useState } from "react";
import { listen } from "../../bridge";

type SearchProgressEvent = { progress: number; id: string; finished: boolean };

export function SearchProgress({ tabId, loading }: { tabId: string; loading: boolean }) {
  const [progress, setProgress] = useState<number | null>(null);

  useEffect(() => {
    let done = false;
    let unlisten = () => {};
    void listen<SearchProgressEvent>("search_progress", ({ payload }) => {
      if (payload.id === tabId) setProgress(payload.finished ? null : payload.progress);
    }).then((stop) => (done ? stop() : (unlisten = stop)));
    return () => {
      done = true;
      unlisten();
    };
  }, [tabId]);

  // Each search starts without a figure of its own.
  useEffect(() => {
    if (!loading) setProgress(null);
  }, [loading]);

  const value = !loading ? 0 : (progress ?? 100);
  return (
    <Progress
      size="xs"
      value={value}
      animated={loading && progress === null}
      striped={loading && progress === null}
      data-search-progress={loading ? (progress === null ? "waiting" : Math.round(progress)) : "idle"}
      aria-label="Search progress"
    />
  );
}
