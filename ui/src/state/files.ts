// The user's PGN files as the interface knows them: each file with its kind, kept in a small
// ".info" sidecar beside it, its game count and modification time, and the folders that hold
// them. Every part of the interface refers to a PGN file by its FileRecord.
import { commands, type Result } from "../bindings";
import { emptyGamePgn } from "../chess/pgn";
import { type DirEntry, failureText, pathExists, readDir, readTextFile, writeTextFile } from "../utils/fs";
import { logWarn } from "../utils/log";
import { safeFileName } from "../utils/safeFileName";

export const FILE_KINDS = ["repertoire", "game", "tournament", "puzzle", "other"] as const;
export type FileKind = (typeof FILE_KINDS)[number];

/** The sidecar's content. The tags are written as an empty list and not shown. */
export type FileMetadata = { type: FileKind; tags: string[] };

export type FileRecord = {
  type: "file";
  /** The file name without ".pgn". */
  name: string;
  path: string;
  numGames: number;
  metadata: FileMetadata;
  /** Seconds since the Unix epoch. */
  lastModified: number;
  /** Why this file could not be read whole (a damaged sidecar, a failed count); the others
   * are listed all the same. */
  error?: string;
};

export type DirectoryRecord = {
  type: "directory";
  name: string;
  path: string;
  children: (FileRecord | DirectoryRecord)[];
  /** Why this folder's entries could not be read. */
  error?: string;
};

export type FileTreeRecord = FileRecord | DirectoryRecord;

const isKind = (value: unknown): value is FileKind => FILE_KINDS.includes(value as FileKind);

const defaultMetadata = (): FileMetadata => ({ type: "other", tags: [] });

/** The sidecar of a PGN file: the same name with ".info" in place of ".pgn". */
export const sidecarPath = (pgnPath: string) => pgnPath.replace(/\.pgn$/, ".info");

const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/**
 * Reads a sidecar's text. A kind this version does not know reads as "other" and tags that
 * are not texts are dropped; text that is not a JSON object is damaged (null).
 */
export function parseSidecar(text: string): FileMetadata | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { type, tags } = value as { type?: unknown; tags?: unknown };
  return {
    type: isKind(type) ? type : "other",
    tags: Array.isArray(tags) ? tags.filter((t): t is string => typeof t === "string") : [],
  };
}

const sidecarText = (metadata: FileMetadata) => JSON.stringify(metadata);

/** Writes the sidecar of a PGN file. */
export const writeSidecar = (pgnPath: string, metadata: FileMetadata) =>
  writeTextFile(sidecarPath(pgnPath), sidecarText(metadata));

/** The sidecar, created with the kind "other" when missing; a damaged one is left as it is. */
async function readSidecar(pgnPath: string): Promise<{ metadata: FileMetadata; error?: string }> {
  const path = sidecarPath(pgnPath);
  let text: string;
  try {
    if (!(await pathExists(path))) {
      const metadata = defaultMetadata();
      // A folder that takes no writes still lists its files.
      await writeSidecar(pgnPath, metadata).catch((e: unknown) =>
        logWarn(`could not write ${path}: ${failureText(e)}`),
      );
      return { metadata };
    }
    text = await readTextFile(path);
  } catch (e) {
    return { metadata: defaultMetadata(), error: `${baseName(path)}: ${failureText(e)}` };
  }
  const metadata = parseSidecar(text);
  if (!metadata) return { metadata: defaultMetadata(), error: `${baseName(path)} is damaged (not a JSON object)` };
  return { metadata };
}

/** The record of a PGN file, or null for a path that does not end in ".pgn". A failure to read
 * one of its parts marks the record and keeps what could be read. */
export async function readFileRecord(path: string): Promise<FileRecord | null> {
  if (!path.endsWith(".pgn")) return null;
  const [modified, count] = await Promise.all([commands.getFileMetadata(path), commands.countPgnGames(path)]);
  // No sidecar is written beside a file that is not there.
  const sidecar =
    modified.status === "ok" ? await readSidecar(path) : { metadata: defaultMetadata(), error: undefined };
  const errors = new Set(
    [
      sidecar.error,
      modified.status === "error" ? modified.error : undefined,
      count.status === "error" ? count.error : undefined,
    ].filter((e): e is string => !!e),
  );
  return {
    type: "file",
    name: baseName(path).slice(0, -".pgn".length),
    path,
    numGames: count.status === "ok" ? count.data : 0,
    metadata: sidecar.metadata,
    lastModified: modified.status === "ok" ? modified.data.last_modified : 0,
    ...(errors.size ? { error: [...errors].join("; ") } : {}),
  };
}

// Game counts read whole files: a few at a time keep a large tree from flooding the core.
const PARALLEL_READS = 8;

/** Runs at most `limit` of the tasks given to it at once, in the order given. */
function limiter(limit: number) {
  let running = 0;
  const waiting: (() => void)[] = [];
  return async <T>(task: () => Promise<T>): Promise<T> => {
    if (running >= limit) await new Promise<void>((resume) => waiting.push(resume));
    running++;
    try {
      return await task();
    } finally {
      running--;
      waiting.shift()?.();
    }
  };
}

const joinPath = (folder: string, name: string) => `${folder.replace(/\/+$/, "")}/${name}`;

async function listEntries(
  folder: string,
  entries: readonly DirEntry[],
  limited: ReturnType<typeof limiter>,
): Promise<FileTreeRecord[]> {
  const records = await Promise.all(
    entries.map(async (entry): Promise<FileTreeRecord | null> => {
      const path = joinPath(folder, entry.name);
      // A link to a folder may lead out of the files folder or back into itself: never entered.
      if (entry.isDirectory && entry.isSymlink) return null;
      if (entry.isDirectory) {
        try {
          const inner = await readDir(path);
          return { type: "directory", name: entry.name, path, children: await listEntries(path, inner, limited) };
        } catch (e) {
          return { type: "directory", name: entry.name, path, children: [], error: failureText(e) };
        }
      }
      if (!entry.isFile || !entry.name.endsWith(".pgn")) return null;
      return limited(() => readFileRecord(path));
    }),
  );
  return records.filter((r): r is FileTreeRecord => r !== null);
}

/**
 * The PGN files of a folder and of its sub-folders, in the order of the folder's entries
 * (read from the shell unless given). Files that are not ".pgn" are left out; folder links
 * are not followed. Only a folder that cannot be read at the top is an error.
 */
export async function listFolder(
  folder: string,
  entries?: readonly DirEntry[],
): Promise<Result<FileTreeRecord[], string>> {
  let found: readonly DirEntry[];
  try {
    found = entries ?? (await readDir(folder));
  } catch (e) {
    return { status: "error", error: failureText(e) };
  }
  return { status: "ok", data: await listEntries(folder, found, limiter(PARALLEL_READS)) };
}

export const FILE_EXISTS = "File already exists";

/**
 * Creates `name`.pgn in `folder` holding `pgn` (an empty game when blank) with its sidecar of
 * `kind`, and gives its record, games counted. A name refused by the file-name check or one
 * already taken is an error for the name field; a failed write is the shell's error.
 */
export async function createFile(
  name: string,
  kind: FileKind,
  pgn: string,
  folder: string,
): Promise<Result<FileRecord, string>> {
  const checked = safeFileName(name, folder, ".pgn");
  if (!checked.ok) return { status: "error", error: checked.error };
  const { path } = checked;
  try {
    if (await pathExists(path)) return { status: "error", error: FILE_EXISTS };
    const metadata: FileMetadata = { type: kind, tags: [] };
    await writeTextFile(path, pgn.trim() ? pgn : emptyGamePgn());
    await writeSidecar(path, metadata);
  } catch (e) {
    return { status: "error", error: failureText(e) };
  }
  const record = await readFileRecord(path);
  if (!record) return { status: "error", error: `not a PGN file: ${path}` };
  return { status: "ok", data: record };
}
