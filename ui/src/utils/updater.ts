// Help > Check for updates: one notification follows the check, the question, the download
// and the install; the shell's updater does the network work.
import { notifications } from "@mantine/notifications";
import { i18n } from "../i18n";
import { logError } from "./log";
import {
  askYesNo,
  type AvailableUpdate,
  checkUpdate,
  type DownloadEvent,
  downloadAndInstall,
  restartApp,
} from "./shell";

export const UPDATE_NOTICE = "update-check";
/** The least time between two progress changes of the notification. */
export const PROGRESS_INTERVAL_MS = 250;

const UNITS = ["B", "KB", "MB", "GB"];

/** Bytes in steps of 1024 with one decimal: 1536 is "1.5 KB", 0 is "0 B". */
export function formatBytes(count: number): string {
  if (count <= 0) return "0 B";
  const i = Math.min(Math.floor(Math.log(count) / Math.log(1024)), UNITS.length - 1);
  return `${(count / 1024 ** i).toFixed(1)} ${UNITS[i]}`;
}

/** Milliseconds as "45s", "1m 1s" or "1h 2m", rounding seconds up. */
export function formatDuration(ms: number): string {
  const s = Math.ceil(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${s % 60}s`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

const ERROR_RULES: [string[], string][] = [
  [["network", "fetch", "connection", "dns"], "Update.Error.Network"],
  [["timeout", "timed out"], "Update.Error.Timeout"],
  [["signature", "verify", "verification", "public key", "minisign"], "Update.Error.Signature"],
  [["permission denied", "access denied", "operation not permitted"], "Update.Error.Permission"],
  [["disk", "no space", "storage"], "Update.Error.DiskSpace"],
  [["not found", "404"], "Update.Error.NotFound"],
];

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** The text shown for a failed check, download or install. */
export function describeUpdateError(failure: unknown): string {
  const message = messageOf(failure);
  const lower = message.toLowerCase();
  const rule = ERROR_RULES.find(([words]) => words.some((w) => lower.includes(w)));
  return rule ? i18n.t(rule[1]) : i18n.t("Update.Error.Unknown", { error: message });
}

export type Notice = {
  title: string;
  message: string;
  color?: string;
  loading: boolean;
  autoClose: number | false;
  withCloseButton: boolean;
};

const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);
const busy = (title: string, message: string): Notice => ({
  title,
  message,
  loading: true,
  autoClose: false,
  withCloseButton: false,
});

/** The notification's states. */
export const notices = {
  checking: () => busy(t("Update.Checking"), t("Update.CheckingDesc")),
  started: (total: number | null) =>
    busy(
      t("Update.Downloading"),
      total === null ? t("Update.DownloadingDesc") : t("Update.DownloadingWithSize", { size: formatBytes(total) }),
    ),
  downloading: (values: { percent: number; downloaded: string; total: string; timeRemaining: string } | null) =>
    busy(t("Update.Downloading"), values ? t("Update.DownloadProgress", values) : t("Update.DownloadingDesc")),
  installing: () => busy(t("Update.Installing"), t("Update.InstallingDesc")),
  complete: (): Notice => ({
    title: t("Update.Complete"),
    message: t("Update.CompleteDesc"),
    color: "green",
    loading: false,
    autoClose: 2000,
    withCloseButton: true,
  }),
  noUpdate: (): Notice => ({
    title: t("Update.NoUpdates"),
    message: t("Update.NoUpdatesDesc"),
    color: "blue",
    loading: false,
    autoClose: 3000,
    withCloseButton: true,
  }),
  failed: (failure: unknown): Notice => ({
    title: t("Update.Failed"),
    message: describeUpdateError(failure),
    color: "red",
    loading: false,
    autoClose: false,
    withCloseButton: true,
  }),
};

/** What the flow needs from the shell and the screen. */
export type UpdaterParts = {
  check(): Promise<AvailableUpdate | null>;
  ask(message: string, title: string): Promise<boolean>;
  downloadAndInstall(handler: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
  /** Shows the notice, or changes it in place when it is on screen. */
  show(notice: Notice): void;
  hide(): void;
  log(line: string): void;
  now(): number;
};

/** The download's progress arithmetic, with the notification changed at most every 250 ms. */
export function progressTracker(now: () => number, show: (notice: Notice) => void) {
  let start: number | null = null;
  let total: number | null = null;
  let received = 0;
  let lastChange: number | null = null;
  return (event: DownloadEvent) => {
    if (event.event === "Started") {
      start = now();
      total = event.data?.contentLength ?? null;
      received = 0;
      show(notices.started(total));
    } else if (event.event === "Progress") {
      received += event.data.chunkLength;
      const at = now();
      if (lastChange !== null && at - lastChange < PROGRESS_INTERVAL_MS) return;
      lastChange = at;
      if (total === null) return show(notices.downloading(null));
      const elapsed = start === null ? 0 : at - start;
      const remaining =
        start !== null && received > 0 && elapsed > 0
          ? formatDuration((total - received) / (received / elapsed))
          : t("Update.Calculating");
      show(
        notices.downloading({
          percent: Math.round((received / total) * 100),
          downloaded: formatBytes(received),
          total: formatBytes(total),
          timeRemaining: remaining,
        }),
      );
    } else {
      show(notices.installing());
    }
  };
}

let running: Notice | null = null;

/** The whole flow; a check while one runs only shows the running flow's notification. */
export async function runUpdateFlow(parts: UpdaterParts): Promise<void> {
  if (running) {
    parts.show(running);
    return;
  }
  const show = (notice: Notice) => {
    running = notice;
    parts.show(notice);
  };
  try {
    show(notices.checking());
    const update = await parts.check();
    if (!update) {
      parts.show(notices.noUpdate());
      return;
    }
    parts.hide();
    const message = t("Update.NewVersionMessage", {
      version: update.version,
      currentVersion: update.currentVersion,
    });
    if (!(await parts.ask(message, t("Update.NewVersionAvailable")))) return;
    await parts.downloadAndInstall(progressTracker(parts.now, show));
    parts.show(notices.complete());
    await parts.restart();
  } catch (failure) {
    const detail =
      failure instanceof Error ? `${failure.name}: ${failure.message}\n${failure.stack ?? ""}` : String(failure);
    parts.log(`[updater] check or download failed: ${detail}`);
    parts.show(notices.failed(failure));
  } finally {
    running = null;
  }
}

let shown = false;
function showNotice(notice: Notice) {
  const data = { id: UPDATE_NOTICE, ...notice, onClose: () => (shown = false) };
  if (shown) notifications.update(data);
  else notifications.show(data);
  shown = true;
}

export function checkForUpdates(): Promise<void> {
  return runUpdateFlow({
    check: checkUpdate,
    ask: askYesNo,
    downloadAndInstall,
    restart: restartApp,
    show: showNotice,
    hide: () => {
      notifications.hide(UPDATE_NOTICE);
      shown = false;
    },
    log: (line) => {
      logError(line);
      console.error(line);
    },
    now: () => Date.now(),
  });
}
