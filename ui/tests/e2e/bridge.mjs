// Starts the real test bridge in fresh XDG folders (the browser tests' copy of the helper).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export async function startBridge(extraArgs = []) {
  const program = process.env.TARVENEL_BRIDGE;
  const root = process.env.TARVENEL_UI_DIST;
  if (!program || !root)
    throw new Error("TARVENEL_BRIDGE and TARVENEL_UI_DIST must name the bridge and the built interface");
  const home = mkdtempSync(join(tmpdir(), "tarvenel-e2e-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_DOCUMENTS_DIR: join(home, "documents"),
  };
  const child = spawn(program, ["--root", root, ...extraArgs], { env, stdio: ["ignore", "pipe", "ignore"] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve(line.trim()));
    child.once("exit", (code) => reject(new Error(`tarvenel-bridge ended with ${code} before its address`)));
  });
  const logFile = join(home, "state", "org.tarvenel.app", "logs", "tarvenel.log");
  const logText = () => {
    try {
      return readFileSync(logFile, "utf8");
    } catch {
      return "";
    }
  };
  return {
    url,
    logText,
    async waitForLog(pattern, ms = 15000) {
      const end = Date.now() + ms;
      while (!pattern.test(logText())) {
        if (Date.now() > end) throw new Error(`the log never matched ${pattern}:\n${logText()}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    stop: () =>
      new Promise((resolve) => {
        child.once("exit", () => {
          rmSync(home, { recursive: true, force: true });
          resolve();
        });
        child.kill("SIGTERM");
      }),
  };
}
