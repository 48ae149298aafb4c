// The downloads running in this window, by their "download-progress" id, for every page: one
// download per id at a time, whichever page started it and whether or not it is still shown.
import { useSyncExternalStore } from "react";
import { events } from "../bindings";
import { progressOf } from "../components/ProgressButton";

/** A running download: its last progress (0..100), or null while none is known. */
export type RunningDownload = { progress: number | null };

let running = new Map<string, RunningDownload>();
const watchers = new Set<() => void>();
const endWatchers = new Set<(id: string) => void>();
let following: Promise<unknown> | null = null;

function changed(next: Map<string, RunningDownload>) {
  running = next;
  for (const watch of [...watchers]) watch();
}

// Progress events of the running downloads, from the core's downloads and the interface's own.
function follow() {
  following ??= events.downloadProgress
    .listen(({ payload }) => {
      if (!running.has(payload.id)) return;
      changed(new Map(running).set(payload.id, { progress: progressOf(payload.progress) }));
    })
    .catch(() => (following = null));
}

/** Marks `id` as running; false when it already runs, and nothing changes. */
export function claimDownload(id: string): boolean {
  if (running.has(id)) return false;
  follow();
  changed(new Map(running).set(id, { progress: 0 }));
  return true;
}

/** Marks `id` as ended. */
export function releaseDownload(id: string) {
  if (!running.has(id)) return;
  const next = new Map(running);
  next.delete(id);
  changed(next);
  for (const watch of [...endWatchers]) watch(id);
}

export const runningDownload = (id: string): RunningDownload | undefined => running.get(id);

/** Calls `watch` with the id of each download that ends; gives the function that stops it. */
export function onDownloadEnd(watch: (id: string) => void): () => void {
  endWatchers.add(watch);
  return () => endWatchers.delete(watch);
}

const subscribe = (watch: () => void) => {
  watchers.add(watch);
  return () => watchers.delete(watch);
};

/** The running download of `id`, followed while the component is shown. */
export function useRunningDownload(id: string): RunningDownload | undefined {
  return useSyncExternalStore(subscribe, () => running.get(id));
}
