// What the files page does to a file: open one of its games in a tab, edit its name and
// kind, delete it or a folder.
import { getDefaultStore } from "jotai";
import type { Result } from "../../bindings";
import { commands } from "../../bindings";
import { emptyGamePgn } from "../../chess/pgn";
import { isWithin, removeLinked, renameLinked } from "../../state/fileLinks";
import {
  FILE_EXISTS,
  type FileKind,
  type FileMetadata,
  type FileRecord,
  type FileTreeRecord,
  writeSidecar,
} from "../../state/files";
import { tabsAtom } from "../../state/settings";
import { createTab } from "../../state/tabs";
import { failureText, pathExists } from "../../utils/fs";
import { safeFileName } from "../../utils/safeFileName";
import { unwrapResult } from "../../utils/unwrap";

/** The translation key of a kind's name: "Files.FileType.Game" for "game". */
export const kindLabelKey = (kind: string) => `Files.FileType.${kind.charAt(0).toUpperCase()}${kind.slice(1)}`;

/** The record a tab keeps of its file. */
function tabFile({ type, name, path, numGames, metadata, lastModified }: FileRecord) {
  return { type, name, path, numGames, metadata, lastModified };
}

/** Opens game `k` of the file (`text` when already read) in a new analysis tab linked to the
 * file; false when reading failed (shown). */
export async function openGameInTab(file: FileRecord, k: number, text?: string): Promise<boolean> {
  try {
    const pgn = text ?? unwrapResult(await commands.readGames(file.path, k, k))[0] ?? "";
    await createTab({
      type: "analysis",
      name: file.name || "Untitled",
      pgn: pgn.trim() ? pgn : emptyGamePgn(),
      fileText: pgn,
      file: tabFile(file),
      gameNumber: k,
    });
    return true;
  } catch {
    return false;
  }
}

const folderOf = (path: string) => path.slice(0, path.lastIndexOf("/"));

/**
 * Gives the file a new name and kind: the sidecar is written, then the file and its sidecar
 * are moved, with the tabs linked to it. A name taken by another file of the folder, or one
 * the file-name check refuses, is an error for the name field and changes nothing.
 */
export async function editFile(file: FileRecord, name: string, kind: FileKind): Promise<Result<FileRecord, string>> {
  const checked = safeFileName(name, folderOf(file.path), ".pgn");
  if (!checked.ok) return { status: "error", error: checked.error };
  const metadata: FileMetadata = { type: kind, tags: [] };
  try {
    if (checked.path !== file.path && (await pathExists(checked.path))) return { status: "error", error: FILE_EXISTS };
    await writeSidecar(file.path, metadata);
    // The tabs on the file show its kind (a repertoire's game is edited differently).
    getDefaultStore().set(tabsAtom, (tabs) =>
      tabs.map((t) => (t.file?.path === file.path ? { ...t, file: { ...t.file, metadata } } : t)),
    );
    if (checked.path !== file.path) await renameLinked(file.path, checked.path);
  } catch (e) {
    return { status: "error", error: failureText(e) };
  }
  const edited: FileRecord = { ...file, name: checked.name, path: checked.path, metadata };
  delete edited.error;
  return { status: "ok", data: edited };
}

/** Deletes a file with its sidecar, or a folder with everything in it (links removed, never
 * followed), unlinking the tabs of the files gone. Only entries inside the files folder are
 * deleted. Fails with the shell's error. */
export async function deleteEntry(record: FileTreeRecord, documentDir: string): Promise<void> {
  const root = documentDir.replace(/\/+$/, "");
  if (record.path === root || !isWithin(record.path, root) || record.path.split("/").includes(".."))
    throw new Error(`${record.path} is not inside the files folder ${root}`);
  await removeLinked(record.path, record.type === "directory");
}
