// Compact analysis mode: the small always-on-top window that follows one position with a
// local engine. Its state lives in memory for the whole interface, so that the board action
// and the analysis tab opened by "Edit" can set it; entering and leaving resize the window.
import { useRouterState } from "@tanstack/react-router";
import { atom, getDefaultStore, useStore } from "jotai";
import { useEffect, useRef } from "react";
import { commands, type WindowCropRegion } from "../bindings";
import { defaultTree, type Color, type GameHeaders } from "../chess/tree";
import { logError, logInfo } from "../utils/log";
import { centerWindow, setAlwaysOnTop, setWindowSize } from "../utils/shell";
import { engineOf, type Engine, tabEngineSettingsFamily, defaultTabSettings } from "./engines";
import { compactShowMiniBoardAtom, enginesAtom, newTabId, tabsAtom } from "./settings";
import { boardPanelFamily, createTab } from "./tabs";
import { compactFlagAtom } from "./ui";

type Store = ReturnType<typeof getDefaultStore>;

export const NORMAL_WINDOW = { width: 1200, height: 800 } as const;
export const COMPACT_WIDTH = 380;
export const compactHeight = (miniBoard: boolean) => (miniBoard ? 760 : 320);

export const NO_ENGINE_TEXT =
  "Quick analysis requires a loaded engine. Load one from the Engines page before using quick mode.";

export { compactFlagAtom };
/** The window crop the position came from, for retakes and refreshes. */
export const compactSourceAtom = atom<WindowCropRegion | null>(null);
export const compactFenAtom = atom<string | null>(null);
/** 1 when the position did not come from a detection. */
export const compactConfidenceAtom = atom(1);
/** The tab id the compact engine runs under. */
export const compactSessionAtom = atom<string | null>(null);
export const compactOrientationAtom = atom<Color>("white");
/** The analysis tab opened by "Edit", which offers the way back. */
export const linkedTabAtom = atom<string | null>(null);
/** A position to re-enter compact mode with, taken by the live page. */
export const pendingCompactAtom = atom<{ fen: string; orientation: Color } | null>(null);
export const autoRefreshAtom = atom(false);
/** The live page's one error text, shared by its full and compact views. */
export const liveErrorAtom = atom<string | null>(null);
/** Counts every position set from outside the mini board, which starts its history anew. */
export const compactEpochAtom = atom(0);

/** The first loaded local engine, which compact mode runs. */
export function compactEngineOf(records: readonly unknown[]): Engine | null {
  for (const record of records) {
    const engine = engineOf(record as Parameters<typeof engineOf>[0]);
    if (engine.kind === "local" && engine.loaded && engine.path !== "") return engine;
  }
  return null;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Small and on top (or back to normal); a refused centring is ignored. */
async function compactWindow(store: Store) {
  await setWindowSize(COMPACT_WIDTH, compactHeight(store.get(compactShowMiniBoardAtom)));
  await setAlwaysOnTop(true);
  await centerWindow().catch(() => {});
}

/** Sets the position from outside the mini board, with a new engine session. */
function showPosition(store: Store, fen: string, orientation: Color, confidence: number) {
  store.set(compactFenAtom, fen);
  store.set(compactOrientationAtom, orientation);
  store.set(compactConfidenceAtom, confidence);
  store.set(compactSessionAtom, newTabId(store.get(tabsAtom)));
  store.set(compactEpochAtom, (n) => n + 1);
}

/** Shrinks the window and shows the position in compact mode; false (with the page's error
 * text set) when there is no engine or the window refused. */
export async function enterCompactMode(
  source: WindowCropRegion | null,
  fen: string,
  confidence: number,
  orientation: Color,
  store: Store = getDefaultStore(),
): Promise<boolean> {
  if (!compactEngineOf(store.get(enginesAtom))) {
    store.set(liveErrorAtom, NO_ENGINE_TEXT);
    return false;
  }
  try {
    await compactWindow(store);
  } catch (e) {
    store.set(liveErrorAtom, `Failed to enter compact mode: ${message(e)}`);
    logError(`[live-analysis] entering compact mode failed: ${message(e)}`);
    return false;
  }
  store.set(compactSourceAtom, source);
  showPosition(store, fen, orientation, confidence);
  store.set(compactFlagAtom, true);
  logInfo(`[live-analysis] compact mode on for ${fen}`);
  return true;
}

/** Enters compact mode from a board: the window steps, then the position; the error text or
 * null when compact mode began. */
export async function openMiniboard(fen: string, orientation: Color, store: Store = getDefaultStore()) {
  if (!compactEngineOf(store.get(enginesAtom))) return { engine: false as const };
  try {
    await compactWindow(store);
  } catch (e) {
    return { error: message(e) };
  }
  store.set(compactSourceAtom, null);
  showPosition(store, fen, orientation, 1);
  store.set(linkedTabAtom, null);
  store.set(compactFlagAtom, true);
  logInfo(`[live-analysis] compact mode on from a board for ${fen}`);
  return null;
}

/** Takes a pending return from the linked tab: false (with the engine error) without an
 * engine; the window steps may fail unnoticed; the compact source stays. */
export async function takePendingCompact(store: Store = getDefaultStore()): Promise<boolean> {
  const pending = store.get(pendingCompactAtom);
  if (!pending) return false;
  store.set(pendingCompactAtom, null);
  if (!compactEngineOf(store.get(enginesAtom))) {
    store.set(liveErrorAtom, NO_ENGINE_TEXT);
    return false;
  }
  await compactWindow(store).catch(() => {});
  showPosition(store, pending.fen, pending.orientation, 1);
  store.set(compactFlagAtom, true);
  return true;
}

/** Ends the engine and restores the window (failures ignored), then leaves compact mode. */
export async function exitCompactMode(store: Store = getDefaultStore()) {
  const session = store.get(compactSessionAtom);
  const engine = compactEngineOf(store.get(enginesAtom));
  store.set(compactFlagAtom, false);
  store.set(compactSourceAtom, null);
  store.set(compactFenAtom, null);
  store.set(compactSessionAtom, null);
  store.set(autoRefreshAtom, false);
  store.set(compactEpochAtom, (n) => n + 1);
  const steps: Promise<unknown>[] = [
    setAlwaysOnTop(false),
    setWindowSize(NORMAL_WINDOW.width, NORMAL_WINDOW.height).then(() => centerWindow()),
  ];
  if (engine && session) steps.push(commands.killEngine(engine.path, session));
  const results = await Promise.allSettled(steps);
  for (const r of results) if (r.status === "rejected") logError(`[live-analysis] leaving: ${message(r.reason)}`);
  logInfo("[live-analysis] compact mode off");
}

/** Opens the position in a new analysis tab with the analysis panel on show and every loaded
 * engine running for it; the tab becomes the active one. Returns its id. */
export async function openAnalysisTab(
  name: string,
  fen: string,
  orientation: Color,
  store: Store = getDefaultStore(),
): Promise<string> {
  const headers: GameHeaders = { ...defaultTree(fen).headers, fen, orientation };
  const id = await createTab({ name, type: "analysis", pgn: "", headers }, store);
  store.set(boardPanelFamily(id), "analysis");
  for (const record of store.get(enginesAtom)) {
    const engine = engineOf(record);
    if (!engine.loaded) continue;
    const own = store.get(tabEngineSettingsFamily(id, engine.name)) ?? defaultTabSettings(engine);
    store.set(tabEngineSettingsFamily(id, engine.name), { ...own, enabled: true });
  }
  return id;
}

/** Leaving the live page while compact mode is on ends it: the window gets its normal size
 * back without always-on-top, and the compact engine is killed. Watched by the layout, since
 * the page itself is mounted anew when the layout turns compact. */
export function useCompactLeave() {
  const store = useStore();
  const path = useRouterState({ select: (s) => s.location.pathname });
  const previous = useRef(path);
  useEffect(() => {
    const was = previous.current;
    previous.current = path;
    if (was === "/live" && path !== "/live" && store.get(compactFlagAtom)) void exitCompactMode(store);
  }, [path, store]);
}
