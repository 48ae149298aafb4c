// The engines page's rules over engine records: the options every local engine keeps, the
// change of one option, the catalogue of engines the product site offers, and where an
// install from it writes and what it runs.
import { commands, type EngineConfig, type EngineOption, type UciOptionDeclaration } from "../bindings";
import { serviceUrl } from "../services";
import { invoke } from "../bridge";
import { logWarn } from "../utils/log";
import { safeFileName } from "../utils/safeFileName";
import { resolveFolder } from "../utils/shell";
import type { EngineRecord, EngineSetting, LocalEngine } from "./records";
import { isRecord, validEngine } from "./validators";

/** The options a local engine's settings always hold once its declarations are known. */
export const requiredEngineOptions = ["MultiPV", "Threads", "Hash"] as const;
const isRequired = (name: string) => (requiredEngineOptions as readonly string[]).includes(name);

/** Option values as the core takes them: text, an unset (null) value as the empty text. */
export function optionsAsText(settings: readonly { name: string; value: unknown }[]): EngineOption[] {
  return settings.map((s) => ({
    name: s.name,
    value: s.value === null || s.value === undefined ? "" : String(s.value),
  }));
}

/** The default a declaration gives, or null (a button has none). */
export function defaultOf(option: UciOptionDeclaration): EngineSetting["value"] {
  return option.type === "button" ? null : option.value.default;
}

/** The required options the engine declares, with their defaults, in the list's order. */
export function requiredDefaults(config: EngineConfig): EngineSetting[] {
  return requiredEngineOptions.flatMap((name) => {
    const option = config.options.find((o) => o.value.name === name);
    return option ? [{ name, value: defaultOf(option) }] : [];
  });
}

/** The settings with each required option that they lack and the engine declares appended,
 * or null when none is missing (nothing to save). */
export function withRequiredOptions(settings: readonly EngineSetting[], config: EngineConfig): EngineSetting[] | null {
  const missing = requiredDefaults(config).filter((d) => !settings.some((s) => s.name === d.name));
  return missing.length === 0 ? null : [...settings, ...missing];
}

/** The settings after one option is set: updated or appended, and removed instead when the
 * value is the default, unless the option is one that is always kept. */
export function withOption(
  settings: readonly EngineSetting[],
  name: string,
  value: EngineSetting["value"],
  defaultValue: EngineSetting["value"],
): EngineSetting[] {
  if (value === defaultValue && !isRequired(name)) return settings.filter((s) => s.name !== name);
  if (settings.some((s) => s.name === name)) return settings.map((s) => (s.name === name ? { name, value } : s));
  return [...settings, { name, value }];
}

/** The engines page's search: `selected`, the index of the selected engine, when it is a
 * whole number of at least 0; anything else selects none. */
export function enginesSearch(search: Record<string, unknown>): { selected?: number } {
  const value = typeof search.selected === "string" ? Number(search.selected) : search.selected;
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? { selected: value } : {};
}

/** The list without the engine at `index` (names may repeat; only that one goes). */
export const withoutEngine = (list: readonly EngineRecord[], index: number) => list.filter((_, i) => i !== index);

/** The list with the engine at `index` replaced. */
export const withEngine = (list: readonly EngineRecord[], index: number, record: EngineRecord) =>
  list.map((r, i) => (i === index ? record : r));

/** A record read from JSON text: the record, or null when the text is no JSON or no engine. */
export function engineFromJson(text: string): EngineRecord | null {
  try {
    return validEngine(JSON.parse(text)) ?? null;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------
// The catalogue

export type EngineCatalogueEntry = {
  name: string;
  version: string;
  image?: string;
  elo?: number;
  downloadSize?: number;
  downloadLink: string;
  /** The executable inside the engines folder, "/"-separated, as the archive unpacks it. */
  path: string;
  os: string;
  bmi2: boolean;
};

const optional = (v: unknown, type: string) => v === undefined || v === null || typeof v === type;

/** A catalogue element of the expected shape; anything else is left out. */
export function validCatalogueEntry(v: unknown): EngineCatalogueEntry | undefined {
  if (!isRecord(v)) return undefined;
  const ok =
    typeof v.name === "string" &&
    typeof v.version === "string" &&
    typeof v.downloadLink === "string" &&
    typeof v.path === "string" &&
    typeof v.os === "string" &&
    typeof v.bmi2 === "boolean" &&
    optional(v.image, "string") &&
    optional(v.elo, "number") &&
    optional(v.downloadSize, "number");
  return ok ? (v as EngineCatalogueEntry) : undefined;
}

/** The platform's operating-system name ("linux"). */
export const osName = () => invoke<string>("plugin:os|platform");

const catalogues = new Map<string, Promise<EngineCatalogueEntry[]>>();

/** The catalogue's engines for this system and processor, fetched once per run for each
 * system name (a failure is tried again). A catalogue that is no list fails. */
export function fetchEngineCatalogue(os: string): Promise<EngineCatalogueEntry[]> {
  let known = catalogues.get(os);
  if (!known) {
    known = (async () => {
      const bmi2 = await commands.isBmi2Compatible().catch(() => false);
      const response = await fetch(`${serviceUrl("site")}/engines.json`);
      if (!response.ok) throw new Error("Failed to fetch engines");
      const invalid = new Error("Invalid response for engines.json");
      const list: unknown = await response.json().catch(() => {
        throw invalid;
      });
      if (!Array.isArray(list)) throw invalid;
      const entries = list.map(validCatalogueEntry);
      const dropped = entries.filter((e) => !e).length;
      if (dropped > 0) logWarn(`Invalid response for engines.json: ${dropped} entries of another shape left out`);
      return entries.filter((e): e is EngineCatalogueEntry => !!e && e.os === os && e.bmi2 === bmi2);
    })();
    catalogues.set(os, known);
    known.catch(() => catalogues.delete(os));
  }
  return known;
}

// ---------------------------------------------------------------------------------------
// Installing

/** The folder of installed engines: "engines" in the application data. */
export const engineFolder = () => resolveFolder("AppData", "engines");

/** A link an install may fetch: https, or one under the configured product site (a test's
 * loopback site). */
export function allowedLink(link: string): boolean {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return false;
  }
  if (url.protocol === "https:") return true;
  const site = `${serviceUrl("site")}/`;
  return link.startsWith(site) && !/(^|\/)\.\.?(\/|$)/.test(link.slice(site.length).split(/[?#]/)[0]);
}

export type InstallPlan =
  { ok: true; target: string; executable: string; archive: boolean } | { ok: false; error: string };

const refused = (error: string): InstallPlan => ({ ok: false, error });

/** Where an entry downloads to and which file it runs, both inside `folder`, or why not. */
export function installPlan(entry: Pick<EngineCatalogueEntry, "downloadLink" | "path">, folder: string): InstallPlan {
  const link = entry.downloadLink;
  if (!allowedLink(link)) return refused(`The download link is not a secure address: ${link}`);
  const base = folder.replace(/[/\\]+$/, "");
  if (!base.startsWith("/")) return refused("The engines folder is unknown");
  const archive = link.endsWith(".zip") || link.endsWith(".tar");
  const fileName = safeFileName(link.slice(link.lastIndexOf("/") + 1), base);
  if (!fileName.ok) return refused(`The download link names no usable file: ${fileName.error}`);
  const parts = entry.path.split("/");
  // eslint-disable-next-line no-control-regex
  const bad = (part: string) => part === "" || part === "." || part === ".." || /[\\\u0000-\u001f\u007f]/.test(part);
  if (parts.some(bad)) return refused(`The engine's path is not a plain path inside the engines folder: ${entry.path}`);
  const executable = [base, ...parts].join("/");
  // A plain download is its own executable: the file written must be the one that runs.
  if (!archive && executable !== fileName.path)
    return refused(`The engine's path does not name the downloaded file: ${entry.path}`);
  return { ok: true, target: archive ? base : fileName.path, executable, archive };
}

/** The record an install adds: the entry's fields, local, enabled, with its required options. */
export function installedRecord(entry: EngineCatalogueEntry, executable: string, config: EngineConfig): LocalEngine {
  return {
    ...entry,
    image: entry.image ?? undefined,
    elo: entry.elo ?? undefined,
    downloadSize: entry.downloadSize ?? undefined,
    type: "local",
    path: executable,
    loaded: true,
    settings: requiredDefaults(config),
  };
}

/** The last part of a local path, split at "/" or "\". */
export const fileNameOf = (path: string) => path.split(/[/\\]/).pop() ?? path;
