// One run of the puzzle generator: the chosen games analysed by up to eight engines at once,
// their puzzles extracted, filtered and saved into the target database. The run goes on when
// its page goes away; the page that shows it follows its progress.
import { getDefaultStore } from "jotai";
import { commands, type NormalizedGame } from "../../bindings";
import { extractPuzzles, type GeneratedPuzzle, type GeneratorConfig } from "../../chess/puzzleExtraction";
import { generatedPuzzlesAtom, generatorRunningAtom } from "../../state/puzzleGenerator";
import { puzzleListChanged } from "../../state/puzzles";
import { unwrapResult } from "../../utils/unwrap";
import { chooseEngine, readEngines, readReportSettings } from "../report/gameAnalysis";
import {
  engineOptionsWithThreads,
  errorText,
  gameForAnalysis,
  keepPlayable,
  runPool,
  savePuzzles,
  systemResources,
  threadsOf,
  threadsPerEngine,
} from "./generation";

export type GeneratorProgress = {
  completedGames: number;
  totalGames: number;
  activeGames: { id: number; name: string }[];
  puzzlesFound: number;
};

export type GeneratorRunView = {
  progress: (p: GeneratorProgress) => void;
  error: (text: string | null) => void;
  saved: (saved: boolean) => void;
};

/** The engine a generator run uses: the report settings' engine, else the first local one. */
export const generatorEngine = () => chooseEngine(readEngines(), readReportSettings().engine);

export async function runGenerator(args: {
  games: readonly NormalizedGame[];
  config: GeneratorConfig;
  engines: number;
  target: string;
  view: GeneratorRunView;
}) {
  const store = getDefaultStore();
  const { games, config, target, view } = args;
  if (store.get(generatorRunningAtom)) return;
  const engine = generatorEngine();
  if (!engine) {
    view.error("PuzzleGen.NoEngineAvailable");
    return;
  }
  const goMode = readReportSettings().goMode;
  store.set(generatorRunningAtom, true);
  try {
    const resources = await systemResources();
    const threads = resources ? threadsPerEngine(resources.cpu_cores, args.engines) : threadsOf(engine);
    store.set(generatedPuzzlesAtom, []);
    view.error(null);
    view.saved(false);
    const progress: GeneratorProgress = {
      completedGames: 0,
      totalGames: games.length,
      activeGames: [],
      puzzlesFound: 0,
    };
    const publish = () => view.progress({ ...progress, activeGames: [...progress.activeGames] });
    publish();
    const found: GeneratedPuzzle[] = [];
    await runPool(games, Math.min(args.engines, games.length), async (game, index) => {
      progress.activeGames.push({ id: index, name: `${game.white} vs ${game.black}` });
      publish();
      try {
        let prepared;
        try {
          prepared = await gameForAnalysis(game);
        } catch (e) {
          console.error(`Failed to parse game ${game.id}:`, e);
          return;
        }
        if (!prepared) return;
        try {
          const analysis = unwrapResult(
            await commands.analyzeGame(
              `puzzle_gen_${game.id}_${index}`,
              engine.path,
              goMode,
              {
                annotateNovelties: false,
                fen: prepared.fen,
                referenceDb: null,
                reversed: false,
                moves: prepared.moves,
              },
              engineOptionsWithThreads(engine, threads, prepared.chess960),
            ),
          );
          found.push(...extractPuzzles(analysis, game, prepared.moves, prepared.fen, config));
        } catch (e) {
          console.error(`Failed to analyse game ${game.id}:`, e);
        }
      } finally {
        progress.completedGames += 1;
        progress.activeGames = progress.activeGames.filter((a) => a.id !== index);
        progress.puzzlesFound = found.length;
        publish();
      }
    });
    if (found.length === 0) return;
    const kept = keepPlayable(found, config.phaseFilter);
    if (kept.length < found.length)
      console.info(`Filtered out ${found.length - kept.length} puzzles (game-over positions or phase mismatch)`);
    store.set(generatedPuzzlesAtom, kept);
    if (kept.length > 0) {
      await savePuzzles(target, kept);
      view.saved(true);
      puzzleListChanged(store);
    }
  } catch (e) {
    console.error("Error generating puzzles:", e);
    view.error(errorText(e));
  } finally {
    store.set(generatorRunningAtom, false);
  }
}
