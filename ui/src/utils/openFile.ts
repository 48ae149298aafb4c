import { commands } from "../bindings";
import type { FileRecord } from "../state/records";
import { createTab } from "../state/tabs";
import { unwrapResult } from "./unwrap";

/** The first game's text of a PGN file with the file's record; a file without games is an
 * error, shown like the core's. */
export async function readFirstGame(path: string, name = path): Promise<{ text: string; file: FileRecord }> {
  const numGames = unwrapResult(await commands.countPgnGames(path));
  const [text] = unwrapResult(await commands.readGames(path, 0, 0));
  // A blank file is one empty game to the core: nothing a tab could show.
  if (text === undefined || text.trim() === "") unwrapResult({ status: "error", error: `${path} holds no game` });
  const file: FileRecord = {
    type: "file",
    name,
    path,
    numGames,
    metadata: { type: "game", tags: [] },
    lastModified: Math.floor(Date.now() / 1000),
  };
  return { text, file };
}

/** Opens the first game of a PGN file in a new analysis tab linked to the file. A failure
 * is shown by unwrapResult and no tab is made. */
export async function openFileInTab(path: string) {
  const { text, file } = await readFirstGame(path);
  await createTab({ type: "analysis", pgn: text, file });
}
