// The puzzle databases as the builder reads them: the one list, counter and folder of
// "./puzzles", and the path of a new database in the field-error form the builder shows.
import { type SafeFileName } from "../utils/safeFileName";
import {
  FILE_EXISTS,
  listPuzzleDatabases,
  newPuzzleDatabasePath as newPath,
  PUZZLE_EXTENSION,
  puzzleDatabaseName,
  puzzleDatabasePath,
  puzzleFolder,
  puzzleListVersionAtom,
} from "./puzzles";

export { listPuzzleDatabases, puzzleFolder, puzzleListVersionAtom };
export const PUZZLE_DB_EXTENSION = PUZZLE_EXTENSION;
export const puzzleDbTitle = puzzleDatabaseName;

/** The path of a new database named `name`: a name that is no plain file name is refused with
 * its field error, and one whose file exists already with "File already exists". */
export async function newPuzzleDatabasePath(name: string): Promise<SafeFileName | { ok: false; error: string }> {
  const checked = await puzzleDatabasePath(name);
  if (!checked.ok) return checked;
  const fresh = await newPath(name);
  if ("error" in fresh) return { ok: false, error: fresh.error === FILE_EXISTS ? FILE_EXISTS : fresh.error };
  return checked;
}
