// Starts the real test bridge (the core behind loopback HTTP) in fresh XDG folders.
import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export type RunningBridge = { url: string; home: string; logText(): string; stop(): Promise<void> };

export async function startBridge(extraArgs: string[] = []): Promise<RunningBridge> {
  const program = process.env.TARVENEL_BRIDGE;
  const root = process.env.TARVENEL_UI_DIST;
  if (!program || !root)
    throw new Error("TARVENEL_BRIDGE and TARVENEL_UI_DIST must name the bridge and the built interface");
  const home = mkdtempSync(join(tmpdir(), "tarvenel-ui-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_DOCUMENTS_DIR: join(home, "documents"),
  };
  const child: ChildProcess = spawn(program, ["--root", root, ...extraArgs], {
    env,
    stdio: ["ignore", "pipe", "ignore"],
  });
  const url = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => resolve(line.trim()));
    child.once("exit", (code) => reject(new Error(`tarvenel-bridge ended with ${code} before its address`)));
  });
  const logFile = join(home, "state", "org.tarvenel.app", "logs", "tarvenel.log");
  return {
    url,
    home,
    logText: () => {
      try {
        return readFileSync(logFile, "utf8");
      } catch {
        return "";
      }
    },
    stop: () =>
      new Promise<void>((resolve) => {
        child.once("exit", () => {
          rmSync(home, { recursive: true, force: true });
          resolve();
        });
        child.kill("SIGTERM");
      }),
  };
}

/** Waits until `check` holds, polling; fails after `ms`. */
export async function eventually(check: () => boolean, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("condition not reached");
    await new Promise((r) => setTimeout(r, 25));
  }
}
