// The puzzle databases of the "puzzles" folder as every page lists them, the counter that tells
// the lists to load again, and the path of a new database named by the user.
import { atom } from "jotai";
import { commands, type PuzzleDatabaseInfo } from "../bindings";
import { readDir } from "../utils/fs";
import { logWarn } from "../utils/log";
import { type SafeFileName, safeFileName } from "../utils/safeFileName";
import { resolveFolder } from "../utils/shell";
import { unwrapResult } from "../utils/unwrap";

export const PUZZLE_DB_EXTENSION = ".db3";

/** Raised by every page that adds puzzles or creates, renames, deletes or downloads a database. */
export const puzzleListVersionAtom = atom(0);

/** The folder of the puzzle databases: "puzzles" in the application data. */
export const puzzleFolder = () => resolveFolder("AppData", "puzzles");

/** A database's title without its extension. */
export const puzzleDbTitle = (title: string) =>
  title.endsWith(PUZZLE_DB_EXTENSION) ? title.slice(0, -PUZZLE_DB_EXTENSION.length) : title;

/** Every database of the folder that the core can describe, in the folder's order; a file it
 * cannot describe is shown as an error and left out, and a folder that cannot be read lists none. */
export async function listPuzzleDatabases(): Promise<PuzzleDatabaseInfo[]> {
  let names: string[];
  const folder = await puzzleFolder();
  try {
    const entries = await readDir(folder);
    names = entries.filter((e) => !e.isDirectory && e.name.endsWith(PUZZLE_DB_EXTENSION)).map((e) => e.name);
  } catch (e) {
    logWarn(`the puzzle databases could not be listed: ${e instanceof Error ? e.message : String(e)}`);
    return [];
  }
  const answers = await Promise.all(names.map((name) => commands.getPuzzleDbInfo(`${folder}/${name}`)));
  return answers.flatMap((answer) => {
    try {
      return [unwrapResult(answer)];
    } catch {
      return [];
    }
  });
}

/** The path of a new database named `name`: a name that is no plain file name is refused with
 * its field error, and one whose file exists already with "File already exists". */
export async function newPuzzleDatabasePath(name: string): Promise<SafeFileName | { ok: false; error: string }> {
  const checked = safeFileName(name, await puzzleFolder(), PUZZLE_DB_EXTENSION);
  if (!checked.ok) return checked;
  const exists = await commands.fileExists(checked.path);
  if (exists.status === "error") return { ok: false, error: exists.error };
  return exists.data ? { ok: false, error: "File already exists" } : checked;
}
