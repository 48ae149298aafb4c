// A player's per-game statistics from the core, asked once per database and player for the run
// and asked again after any write to that database.
import { commands, type PlayerGameInfo } from "../bindings";
import { unwrapResult } from "../utils/unwrap";
import { onDatabaseWrite } from "./databases";

const cache = new Map<string, Promise<PlayerGameInfo>>();
const keyOf = (file: string, id: number) => `${id}\n${file}`;

onDatabaseWrite((file) => {
  for (const key of [...cache.keys()]) if (key.slice(key.indexOf("\n") + 1) === file) cache.delete(key);
});

/** The statistics of player `id` of the database `file`; a failure is shown and not kept. */
export function playerGameInfo(file: string, id: number): Promise<PlayerGameInfo> {
  const key = keyOf(file, id);
  let answer = cache.get(key);
  if (!answer) {
    answer = commands.getPlayersGameInfo(file, id).then(unwrapResult);
    cache.set(key, answer);
    answer.catch(() => {
      if (cache.get(key) === answer) cache.delete(key);
    });
  }
  return answer;
}
