// Runs a function of one of the interface's modules inside the page, through the page's own
// bridge: the module's source is compiled to JavaScript and its import of "../bridge" is
// pointed at the handle the page's bridge gives browser tests (window.tarvenelBridge). For
// modules whose only relative import is the bridge.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "src");
const BRIDGE = /from\s+["']\.\.\/bridge["']/g;
const compiled = new Map();

function compile(file) {
  if (!compiled.has(file)) {
    const source = readFileSync(join(SRC, file), "utf8");
    const { outputText } = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    });
    compiled.set(file, outputText.replace(BRIDGE, 'from "__BRIDGE__"'));
  }
  return compiled.get(file);
}

/** `name`(...args) of the module `file` (a path under ui/src), run in `page`; its answer. */
export function callInPage(page, file, name, ...args) {
  return page.evaluate(
    async ({ code, name, args }) => {
      const handle = "window.tarvenelBridge";
      const shim = ["invoke", "listen", "emit", "localFileOrigin"]
        .map((f) => `export const ${f} = (...a) => ${handle}.${f}(...a);`)
        .join("\n");
      const blob = (text) => URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
      const module = await import(blob(code.replaceAll("__BRIDGE__", blob(shim))));
      return module[name](...args);
    },
    { code: compile(file), name, args },
  );
}
