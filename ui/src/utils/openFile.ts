import { invoke } from "../bridge";
import type { Result } from "../bindings";
import type { FileRecord } from "../state/settings";
import { createTab } from "../state/tabs";
import { unwrapResult } from "./unwrap";

/** A call in the result form of the generated bindings, for commands the core table lists
 * under these names. */
async function fallible<T>(cmd: string, args: Record<string, unknown>): Promise<Result<T, string>> {
  try {
    return { status: "ok", data: await invoke<T>(cmd, args) };
  } catch (e) {
    if (e instanceof Error) throw e;
    return { status: "error", error: e as string };
  }
}

/** "White - Black", else the event, else "Unknown", from a game's tag pairs. */
export function gameTitle(pgn: string): string {
  const tag = (name: string) => pgn.match(new RegExp(`\\[${name}\\s+"([^"]*)"\\]`))?.[1];
  const [white, black, event] = [tag("White"), tag("Black"), tag("Event")];
  if (white && white !== "?" && black && black !== "?") return `${white} - ${black}`;
  if (event && event !== "?") return event;
  return "Unknown";
}

/** Opens the first game of a PGN file in a new analysis tab linked to the file. A failure
 * is shown by unwrapResult and no tab is made. */
export async function openFileInTab(path: string) {
  const numGames = unwrapResult(await fallible<number>("count_pgn_games", { file: path }));
  const games = unwrapResult(await fallible<string[]>("read_games", { file: path, start: 0, end: 0 }));
  if (games.length === 0) throw new Error(`${path} holds no game`);
  const file: FileRecord = {
    type: "file",
    name: path,
    path,
    numGames,
    metadata: { type: "game", tags: [] },
    lastModified: Math.floor(Date.now() / 1000),
  };
  createTab({ name: gameTitle(games[0]), type: "analysis", file });
}
