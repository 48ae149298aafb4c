// The cloud engines as sources of the engine panel, beside the core's local engines.
import type { BestMoves } from "../bindings";
import { registerEngineSource } from "../state/engines";
import { CLOUD_ENGINES, cloudBestMoves } from "./cloudEngines";

let registered = false;

/** Makes the engine panel ask ChessDB and Lichess for engine records of those kinds. */
export function registerCloudEngines() {
  if (registered) return;
  registered = true;
  for (const kind of CLOUD_ENGINES)
    registerEngineSource(kind, {
      async search({ fen, moves, options }) {
        try {
          // A tablebase distance ("dtz") stays in the score: the arrows and the evaluation
          // read scores as the evaluation module's Score, which counts it as decisive.
          const answer = await cloudBestMoves(kind, { fen, moves, extraOptions: options });
          return { status: "ok", data: answer as [number, BestMoves[]] | null };
        } catch (e) {
          return { status: "error", error: e instanceof Error ? e.message : String(e) };
        }
      },
      // A cloud engine has answered at once: there is nothing to stop.
      stop: async () => {},
    });
}
