// The rating list's recorded answers on the loopback service server: searches by name come
// from lichess/api/fide/search.json (an empty list for a name it lacks), look-ups by id from
// the files under lichess/api/fide/player/.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { SERVICE_FILES } from "./service-server.mjs";

export const FIDE_SEARCHES = JSON.parse(readFileSync(join(SERVICE_FILES, "lichess/api/fide/search.json"), "utf8"));

/** Serves the recorded searches under `prefix` (the path the "lichess" service has). */
export function answerFideSearches(server, prefix = "/lichess") {
  server.answer(`${prefix}/api/fide/player`, ({ url }) => {
    const q = new URL(url, "http://localhost").searchParams.get("q") ?? "";
    return { body: FIDE_SEARCHES[q] ?? [] };
  });
}
