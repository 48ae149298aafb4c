// The desktop shell's plugin calls that the interface makes, in one place.
import { invoke, listen } from "../bridge";

/** A yes/no question; true for Yes. */
export function askYesNo(message: string, title: string): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|ask", { message, title, kind: "info", okLabel: "Yes", cancelLabel: "No" });
}

/** The file dialog for one existing file; null when cancelled. */
export function chooseFile(filters: { name: string; extensions: string[] }[], title?: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { title, multiple: false, directory: false, filters });
}

export type FileFilter = { name: string; extensions: string[] };

/** The save dialog for one file, opening in `defaultPath`; null when cancelled. */
export function chooseSavePath(filters: FileFilter[], defaultPath?: string, title?: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { title, filters, defaultPath });
}

/** The folder dialog for one folder; null when cancelled. */
export function chooseFolder(defaultPath?: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { multiple: false, directory: true, defaultPath });
}

/** Opens an address or a file with its default program. */
export function openWithDefault(path: string): Promise<void> {
  return invoke<void>("plugin:shell|open", { path });
}

export function exitApp(code = 0): Promise<void> {
  return invoke<void>("plugin:process|exit", { code });
}

export function restartApp(): Promise<void> {
  return invoke<void>("plugin:process|restart", {});
}

/** A folder the platform names ("AppLog", "Document", ...). */
export function resolveFolder(directory: string, path?: string): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory, path });
}

export type AvailableUpdate = { version: string; currentVersion: string; date?: string | null; body?: string | null };
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export async function checkUpdate(): Promise<AvailableUpdate | null> {
  return (await invoke<AvailableUpdate | null>("plugin:updater|check", {})) ?? null;
}

let channels = 0;
/** Downloads and installs the update found by the last check; its events arrive under the
 * channel named by `onEvent`. */
export async function downloadAndInstall(handler: (event: DownloadEvent) => void): Promise<void> {
  const channel = `updater-download-${Date.now()}-${++channels}`;
  const unlisten = await listen<DownloadEvent>(channel, ({ payload }) => handler(payload));
  try {
    await invoke<void>("plugin:updater|download_and_install", { onEvent: channel });
  } finally {
    unlisten();
  }
}

/** Writes bytes to a file, replacing what it held. */
export function writeBytes(path: string, bytes: Uint8Array): Promise<void> {
  return invoke<void>("plugin:fs|write_file", { path, data: Array.from(bytes) });
}

/** The window's size in logical pixels. */
export function setWindowSize(width: number, height: number): Promise<void> {
  return invoke<void>("plugin:window|set_size", { value: { type: "Logical", width, height } });
}

export function setAlwaysOnTop(on: boolean): Promise<void> {
  return invoke<void>("plugin:window|set_always_on_top", { value: on });
}

/** Centres the window on its screen; where the shell refuses it the window stays put. */
export function centerWindow(): Promise<void> {
  return invoke<void>("plugin:window|center", {});
}

/** Lets the window manager move the window with the pointer that is down. */
export function startDragging(): Promise<void> {
  return invoke<void>("plugin:window|start_dragging", {});
}
