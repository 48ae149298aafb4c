// The desktop shell's plugin calls that the interface makes, in one place.
import { invoke, listen } from "../bridge";

/** A yes/no question; true for Yes. */
export function askYesNo(message: string, title: string): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|ask", { message, title, kind: "info", okLabel: "Yes", cancelLabel: "No" });
}

/** The file dialog for one existing file; null when cancelled. */
export function chooseFile(filters: { name: string; extensions: string[] }[]): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { multiple: false, directory: false, filters });
}

/** The save dialog for one file, opening in `defaultPath`; null when cancelled. */
export function chooseSavePath(
  filters: { name: string; extensions: string[] }[],
  defaultPath?: string,
): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { filters, defaultPath });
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

export type FileFilter = { name: string; extensions: string[] };

/** The save dialog; the chosen path, or null when cancelled. */
export function chooseSaveFile(title: string, filters: FileFilter[], defaultPath?: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { title, filters, defaultPath });
}

// The core keeps a long array of numbers as a binary value, which its file plugin refuses as
// data: bytes go in pieces shorter than that.
const WRITE_PIECE = 1000;

/** Writes bytes to a file, replacing what it held. */
export async function writeBytes(path: string, bytes: Uint8Array): Promise<void> {
  for (let at = 0; at === 0 || at < bytes.length; at += WRITE_PIECE) {
    const data = Array.from(bytes.subarray(at, at + WRITE_PIECE));
    await invoke<void>("plugin:fs|write_file", { path, data, options: { append: at > 0 } });
  }
}
