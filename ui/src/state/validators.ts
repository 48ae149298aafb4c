// Record formats of the validated settings: a value that matches is returned, else undefined.
import {
  REMOTE_ENGINE_TYPES,
  TAB_TYPES,
  type EngineGo,
  type EngineRecord,
  type EngineSetting,
  type LocalEngine,
  type RemoteEngine,
  type ExplorerOptions,
  type FileRecord,
  type MosaicNode,
  type RepertoireDeck,
  type TabRecord,
  type TabType,
} from "./records";

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

function validFile(v: unknown): FileRecord | null | undefined {
  if (v === null) return null;
  if (!isRecord(v)) return undefined;
  const meta = v.metadata;
  const ok =
    v.type === "file" &&
    typeof v.name === "string" &&
    typeof v.path === "string" &&
    typeof v.numGames === "number" &&
    typeof v.lastModified === "number" &&
    isRecord(meta) &&
    typeof meta.type === "string" &&
    Array.isArray(meta.tags);
  return ok ? (v as FileRecord) : undefined;
}

function validTab(v: unknown): TabRecord | undefined {
  if (!isRecord(v)) return undefined;
  if (typeof v.name !== "string" || typeof v.value !== "string" || !/^[0-9a-f]{8}$/.test(v.value)) return undefined;
  if (!TAB_TYPES.includes(v.type as TabType)) return undefined;
  if (v.gameNumber !== undefined && v.gameNumber !== null && typeof v.gameNumber !== "number") return undefined;
  if (v.file !== undefined && validFile(v.file) === undefined) return undefined;
  return v as TabRecord;
}

export function validTabs(v: unknown): TabRecord[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const tabs = v.map(validTab);
  return tabs.every((t) => t !== undefined) ? (tabs as TabRecord[]) : undefined;
}

const optional = (v: unknown, type: "string" | "number" | "boolean") =>
  v === undefined || (typeof v === type && (type !== "number" || Number.isFinite(v)));

/** A search limit as an engine record keeps it. */
export function validEngineGo(v: unknown): v is EngineGo {
  if (!isRecord(v)) return false;
  if (v.t === "Infinite") return true;
  return (v.t === "Depth" || v.t === "Time" || v.t === "Nodes") && typeof v.c === "number" && Number.isFinite(v.c);
}

const validSetting = (v: unknown): v is EngineSetting =>
  isRecord(v) &&
  typeof v.name === "string" &&
  (v.value === null || ["string", "number", "boolean"].includes(typeof v.value));

/** An engine record: a local engine names its executable, a cloud engine its address; the
 * fields both share have their types. A record without a type is a local one (older lists). */
export function validEngine(v: unknown): EngineRecord | undefined {
  if (!isRecord(v) || typeof v.name !== "string") return undefined;
  const common =
    optional(v.image, "string") &&
    optional(v.loaded, "boolean") &&
    optional(v.enabled, "boolean") &&
    (v.go === undefined || validEngineGo(v.go)) &&
    (v.settings === undefined || (Array.isArray(v.settings) && v.settings.every(validSetting)));
  if (!common) return undefined;
  if (v.type === undefined || v.type === "local") {
    const local =
      typeof v.path === "string" &&
      optional(v.version, "string") &&
      optional(v.elo, "number") &&
      optional(v.downloadSize, "number") &&
      optional(v.downloadLink, "string");
    if (!local) return undefined;
    return (v.type === undefined ? { ...v, type: "local" } : v) as LocalEngine;
  }
  if (!(REMOTE_ENGINE_TYPES as readonly unknown[]).includes(v.type) || typeof v.url !== "string") return undefined;
  return v as RemoteEngine;
}

export function validExplorerOptions(v: unknown): ExplorerOptions | undefined {
  if (!isRecord(v)) return undefined;
  const numbers = (x: unknown) => x === undefined || (Array.isArray(x) && x.every((n) => typeof n === "number"));
  const texts = (x: unknown) => x === undefined || (Array.isArray(x) && x.every((n) => typeof n === "string"));
  if (!numbers(v.ratings) || !texts(v.speeds)) return undefined;
  if (v.color !== undefined && v.color !== "white" && v.color !== "black") return undefined;
  return v;
}

const isInstant = (v: unknown) =>
  (typeof v === "string" || typeof v === "number") && Number.isFinite(new Date(v).getTime());
const isCount = (v: unknown) => typeof v === "number" && Number.isInteger(v) && v >= 0;
const isReal = (v: unknown) => typeof v === "number" && Number.isFinite(v);
const isState = (v: unknown) => isCount(v) && (v as number) <= 3;

/** The scheduler's card: fields this program reads are checked, others (a later scheduler's)
 * are kept. */
function validCard(v: unknown): boolean {
  if (!isRecord(v)) return false;
  const { due, stability, difficulty, elapsed_days, scheduled_days, reps, lapses, state, last_review } = v;
  return (
    isInstant(due) &&
    isReal(stability) &&
    isReal(difficulty) &&
    isReal(elapsed_days) &&
    isReal(scheduled_days) &&
    isCount(reps) &&
    isCount(lapses) &&
    isState(state) &&
    (last_review === undefined || last_review === null || isInstant(last_review))
  );
}

function validDeckCard(v: unknown): boolean {
  return isRecord(v) && typeof v.fen === "string" && typeof v.answer === "string" && validCard(v.card);
}

function validDeckLog(v: unknown): boolean {
  if (!isRecord(v)) return false;
  const reals = ["stability", "difficulty", "elapsed_days", "last_elapsed_days", "scheduled_days"];
  return (
    typeof v.fen === "string" &&
    isCount(v.rating) &&
    (v.rating as number) <= 4 &&
    isState(v.state) &&
    isInstant(v.due) &&
    isInstant(v.review) &&
    reals.every((k) => isReal(v[k]))
  );
}

/** A repertoire's deck: its cards and the logs of its reviews. */
export function validDeck(v: unknown): RepertoireDeck | undefined {
  if (!isRecord(v) || !Array.isArray(v.positions) || !Array.isArray(v.logs)) return undefined;
  if (!v.positions.every(validDeckCard) || !v.logs.every(validDeckLog)) return undefined;
  return v as RepertoireDeck;
}

export const TILES = ["left", "topRight", "bottomRight"] as const;

/** A tile arrangement: a tree whose leaves are the three tiles, each once. */
export function validWindows(v: unknown): { currentNode: MosaicNode } | undefined {
  if (!isRecord(v)) return undefined;
  const leaves: string[] = [];
  const walk = (node: unknown): boolean => {
    if (typeof node === "string") return leaves.push(node) > 0;
    if (!isRecord(node) || (node.direction !== "row" && node.direction !== "column")) return false;
    const split = node.splitPercentage;
    if (split !== undefined && (typeof split !== "number" || !(split >= 0 && split <= 100))) return false;
    return walk(node.first) && walk(node.second);
  };
  if (!walk(v.currentNode)) return undefined;
  const sorted = [...leaves].sort();
  return sorted.length === 3 && [...TILES].sort().every((t, i) => sorted[i] === t)
    ? (v as { currentNode: MosaicNode })
    : undefined;
}
