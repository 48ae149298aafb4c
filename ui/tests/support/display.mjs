// A private X server for the window tests: Xvfb on a display it picks itself, openbox on it,
// and windows that show a picture (ImageMagick's display, redrawn when the file changes).
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { eventually } from "./bridge.mjs";

export const hasDisplayTools = () => ["/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/display"].every(existsSync);

export async function startDisplay(screen = "1600x1000x24") {
  const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.trim());
    });
    xvfb.once("exit", () => reject(new Error("Xvfb ended before naming its display")));
  });
  const env = { ...process.env, DISPLAY: `:${number}` };
  const children = [xvfb];
  const wm = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" });
  children.unshift(wm);
  const hasWm = () => {
    try {
      const root = execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], {
        env,
        stdio: ["ignore", "pipe", "ignore"],
      });
      return String(root).includes("window id");
    } catch {
      return false;
    }
  };
  await eventually(hasWm);
  return {
    display: env.DISPLAY,
    env,
    /** A window titled `title` showing the picture file, redrawn within a second of a change. */
    show(file, title) {
      const child = spawn("display", ["-title", title, "-update", "1", "-geometry", "+40+40", file], {
        env,
        stdio: "ignore",
      });
      children.unshift(child);
      return child;
    },
    /** The screen, or one window by its id, as a PNG file. */
    snapshot(file, window = "root") {
      execFileSync("import", ["-window", String(window), file], { env });
    },
    async stop() {
      for (const child of children) {
        if (child.exitCode !== null || child.signalCode !== null) continue;
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await ended;
      }
    },
  };
}
