// The game databases of the "db" folder as the interface knows them: one entry per ".db3"
// file, described by the core, the catalogue of ready-made databases, and what must follow a
// deletion of a database.
import { getDefaultStore } from "jotai";
import { commands, type DatabaseInfo } from "../bindings";
import { serviceUrl } from "../services";
import { readDir } from "../utils/fs";
import { logWarn } from "../utils/log";
import { type SafeFileName, safeFileName } from "../utils/safeFileName";
import { resolveFolder } from "../utils/shell";
import { databaseWritten } from "./databaseCache";
import { storedView, useDatabaseView } from "./databaseView";
import { referenceDbAtom, reviewDatabaseAtom } from "./settings";

export const DATABASE_EXTENSION = ".db3";

export type DatabaseEntry =
  | (DatabaseInfo & { type: "success"; file: string })
  | { type: "error"; filename: string; file: string; error: string; indexed: false };

export type DatabaseCatalogueEntry = {
  title: string;
  description: string;
  game_count: number;
  player_count: number;
  storage_size?: number;
  downloadLink: string;
  type?: string;
};

/** The folder of the game databases: "db" in the application data. */
export const databaseFolder = () => resolveFolder("AppData", "db");

/** The path of the database titled `title`, or the field error that the title gives. */
export async function databasePath(title: string): Promise<SafeFileName> {
  return safeFileName(title, await databaseFolder(), DATABASE_EXTENSION);
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The entry of one file of the folder; a file the core cannot describe is an "error" entry. */
export async function describeDatabase(fileName: string): Promise<DatabaseEntry> {
  const file = `${await databaseFolder()}/${fileName}`;
  try {
    const result = await commands.getDbInfo(file);
    if (result.status === "ok") return { type: "success", ...result.data, file };
    return { type: "error", filename: file, file, error: String(result.error), indexed: false };
  } catch (e) {
    return { type: "error", filename: file, file, error: errorText(e), indexed: false };
  }
}

/** Every ".db3" file of the folder, in the folder's order; a listing that fails lists none. */
export async function listDatabases(): Promise<DatabaseEntry[]> {
  let names: string[];
  try {
    const entries = await readDir(await databaseFolder());
    names = entries.filter((e) => !e.isDirectory && e.name.endsWith(DATABASE_EXTENSION)).map((e) => e.name);
  } catch (e) {
    logWarn(`the databases could not be listed: ${errorText(e)}`);
    return [];
  }
  return Promise.all(names.map(describeDatabase));
}

const UNITS = ["Bytes", "KB", "MB", "GB", "TB"];

/** A size in the largest unit it reaches, with at most two decimals: "1.5 KB", "0 Bytes". */
export function sizeText(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes < 0) return "0 Bytes";
  const unit = Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = Number((bytes / 1024 ** unit).toFixed(2));
  return `${value} ${UNITS[unit]}`;
}

let catalogue: Promise<DatabaseCatalogueEntry[]> | null = null;

/** The product site's catalogue of databases, fetched once per run (a failure is tried again). */
export function fetchDatabaseCatalogue(): Promise<DatabaseCatalogueEntry[]> {
  if (!catalogue) {
    catalogue = (async () => {
      const response = await fetch(`${serviceUrl("site")}/databases.json`);
      if (!response.ok) throw new Error("Failed to fetch databases");
      return (await response.json()) as DatabaseCatalogueEntry[];
    })();
    catalogue.catch(() => (catalogue = null));
  }
  return catalogue;
}

/** Makes `entry` the database view's selected database (its tabs start afresh), or forgets
 * the selection, leaving the rest of the view's record as it is. */
export function selectViewDatabase(entry: DatabaseEntry | undefined) {
  if (entry) useDatabaseView.getState().setDatabase(entry);
  else if (storedView().database) useDatabaseView.setState({ database: undefined });
}

/** The database view's selected database, if any. */
export const viewDatabase = (): DatabaseEntry | undefined => storedView().database;

function storedText(key: string): unknown {
  try {
    return JSON.parse(localStorage.getItem(key) ?? "null");
  } catch {
    return null;
  }
}

/** After a deletion: every setting and selection naming the file forgets it. */
export function forgetDatabase(path: string) {
  const store = getDefaultStore();
  for (const [key, atom] of [
    ["reference-database", referenceDbAtom],
    ["review-database", reviewDatabaseAtom],
  ] as const) {
    // A setting not read yet in this run is known only to its storage.
    if (store.get(atom) === path || storedText(key) === path) store.set(atom, null);
  }
  if (viewDatabase()?.file === path) selectViewDatabase(undefined);
  databaseWritten(path);
}
