// Debian's Chromium through playwright-core, in a new empty profile, for the browser tests.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function openBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "tarvenel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: FLAGS,
    viewport: { width: 1200, height: 800 },
    permissions: ["clipboard-read", "clipboard-write"],
    timeout: 0,
  });
  // No wait has a fixed limit of its own: on a loaded machine the work takes what it takes,
  // and a hang ends at the test runner's limit.
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  // The requests the page has open, by address.
  const open = new Set();
  page.on("request", (r) => open.add(r));
  page.on("requestfinished", (r) => open.delete(r));
  page.on("requestfailed", (r) => open.delete(r));
  return {
    page,
    errors,
    /** Addresses of the requests still open, as "METHOD path". */
    openRequests: () => [...open].map((r) => `${r.method()} ${new URL(r.url()).pathname}`),
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
