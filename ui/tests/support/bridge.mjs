// Starts the real test bridge (the core and the shell's plugins behind loopback HTTP) in
// fresh XDG folders, and reaches its test controls: the call log, dialog answers, the menu.
// Shared by vitest and the browser tests.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

/** `env`: variables added to the bridge's environment (a display, a resource folder). */
export async function startBridge(extraArgs = [], { env: extraEnv = {} } = {}) {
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
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_DOCUMENTS_DIR: join(home, "documents"),
    ...extraEnv,
  };
  // Engines start without the window's time limit: a loaded machine may need longer, and
  // ctest's limit is what ends a hang.
  const args = ["--root", root, "--engine-handshake", "0", ...extraArgs];
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "ignore"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const url = await new Promise((resolve, reject) => {
    child.once("error", reject);
    createInterface({ input: child.stdout }).once("line", (line) => resolve(line.trim()));
    exited.then((code) => reject(new Error(`tarvenel-bridge ended with ${code} before its address`)));
  });
  // The address opens the interface; every request carries its key.
  const key = new URL(url).searchParams.get("key");
  const address = (path = "/") => {
    const at = new URL(path, url);
    at.searchParams.set("key", key);
    return at.href;
  };
  const logFile = join(home, "state", "org.tarvenel.app", "logs", "tarvenel.log");
  const logText = () => {
    try {
      return readFileSync(logFile, "utf8");
    } catch {
      return "";
    }
  };
  const control = async (method, path, body) => {
    const response = await fetch(address(path), {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
      headers: { "Content-Type": "application/json" },
    });
    if (!response.ok) throw new Error(`the bridge answered ${response.status} to ${method} ${path}`);
    return response.json();
  };
  return {
    url,
    key,
    address,
    home,
    pid: child.pid,
    dataFolder: join(home, "data", "org.tarvenel.app"),
    logText,
    async waitForLog(pattern, ms = Infinity) {
      await eventually(
        () => pattern.test(logText()),
        ms,
        () => `the log never matched ${pattern}:\n${logText()}`,
      );
    },
    /** Every call so far: [{id, command, args, start, end, ok | error}]. */
    calls: () => control("GET", "/test/calls"),
    clearCalls: () => control("DELETE", "/test/calls"),
    /** Queues one answer for the next dialog of this command ("open", "ask", ...). */
    queueDialog: (command, answer) => control("POST", `/test/dialog/${command}`, answer),
    /** The items of the installed menu, or null. */
    menu: () => control("GET", "/test/menu"),
    /** Chooses a menu item: the page gets "tarvenel://menu" with its id. */
    chooseMenu: (id) => control("POST", "/test/menu", { id }),
    /** {window, exits, restarts}: what the window and process calls did. */
    state: () => control("GET", "/test/state"),
    /** Ends the bridge at once, leaving its folders (a cut connection). */
    kill: async () => {
      child.kill("SIGKILL");
      await exited;
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Waits until `check` holds, polling; fails after `ms`. By default it waits without a limit
 * of its own: work grows with the machine's load, and a hang ends at the test runner's limit. */
export async function eventually(check, ms = Infinity, message = () => "condition not reached") {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(message());
    await new Promise((r) => setTimeout(r, 25));
  }
}
