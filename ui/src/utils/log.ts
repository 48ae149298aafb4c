import { writeLog } from "../bridge";

// Lines the interface writes into the core's log. Not awaited; a failure is not reported.
const LEVELS = { info: 3, warn: 4, error: 5 } as const;

function caller(): string {
  // The first stack frame outside this file names the calling location.
  const frames = (new Error().stack ?? "").split("\n").slice(1);
  const frame = frames.find((f) => !f.includes("/utils/log."));
  const match = frame?.match(/\(?([^\s()]+:\d+:\d+)\)?\s*$/);
  return match ? match[1].replace(/^.*\/(src|assets)\//, "$1/") : "";
}

function send(level: number, message: string) {
  const where = caller();
  writeLog(level, where ? `${where}: ${message}` : message).catch(() => {});
}

export const logInfo = (message: string) => send(LEVELS.info, message);
export const logWarn = (message: string) => send(LEVELS.warn, message);
export const logError = (message: string) => send(LEVELS.error, message);
