// The shell's file plugin, as the interface calls it. Every call fails with the shell's
// error text; paths are absolute.
import { invoke } from "../bridge";

/** One entry of a folder; a link says so, and `isDirectory` tells where it leads. */
export type DirEntry = { name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean };

export const readDir = (path: string) => invoke<DirEntry[]>("plugin:fs|read_dir", { path });

/** Whether anything is at the path, a dangling link included. */
export const pathExists = (path: string) => invoke<boolean>("plugin:fs|exists", { path });

export const readTextFile = (path: string) => invoke<string>("plugin:fs|read_text_file", { path });

/** Replaces the file whole (through a temporary file), creating it when missing. */
export const writeTextFile = (path: string, data: string) => invoke<void>("plugin:fs|write_text_file", { path, data });

/** Removes a file or an empty folder; with `recursive`, a folder and what it holds, never
 * following a link (a link is removed, not what it names). */
export const removePath = (path: string, recursive = false) =>
  invoke<void>("plugin:fs|remove", { path, options: { recursive } });

/** Creates a folder; with `recursive`, the missing folders above it too (and an existing
 * folder is no failure). */
export const makeDir = (path: string, recursive = false) =>
  invoke<void>("plugin:fs|mkdir", { path, options: { recursive } });

/** Moves a file or folder; the target is replaced when it is a file. */
export const renamePath = (oldPath: string, newPath: string) => invoke<void>("plugin:fs|rename", { oldPath, newPath });

/** The shell's failure as a text. */
export const failureText = (e: unknown) => (e instanceof Error ? e.message : String(e));
