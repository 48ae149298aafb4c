// Runs a function of one of the interface's modules inside the page, through the page's own
// bridge: the module's source is compiled to JavaScript and its import of "../bridge" is
// pointed at the handle the page's bridge gives browser tests (window.tarvenelBridge). For
// modules whose only relative import is the bridge. The page loads them from its own origin,
// as its policy allows scripts, the browser answering those addresses from here.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "src");
const BRIDGE = /from\s+["']\.\.\/bridge["']/g;
const PREFIX = "/test-modules/";
const SHIM = ["invoke", "listen", "emit", "localFileOrigin"]
  .map((f) => `export const ${f} = (...a) => window.tarvenelBridge.${f}(...a);`)
  .join("\n");
const compiled = new Map();
const routed = new WeakSet();

function compile(file) {
  if (!compiled.has(file)) {
    const source = readFileSync(join(SRC, file), "utf8");
    const { outputText } = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    });
    compiled.set(file, outputText.replace(BRIDGE, `from "${PREFIX}bridge.js"`));
  }
  return compiled.get(file);
}

/** `name`(...args) of the module `file` (a path under ui/src), run in `page`; its answer. */
export async function callInPage(page, file, name, ...args) {
  if (!routed.has(page)) {
    routed.add(page);
    await page.route(`**${PREFIX}**`, (route) => {
      const path = decodeURIComponent(new URL(route.request().url()).pathname.slice(PREFIX.length));
      route.fulfill({ contentType: "text/javascript", body: path === "bridge.js" ? SHIM : compile(path) });
    });
  }
  compile(file);
  return page.evaluate(async ({ url, name, args }) => (await import(url))[name](...args), {
    url: `${PREFIX}${encodeURIComponent(file)}`,
    name,
    args,
  });
}
