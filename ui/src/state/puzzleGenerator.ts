// The puzzle generator's state, one for every generator tab, held in memory: the search, the
// chosen games (their rows, so that games chosen on earlier pages are analysed too), the rules,
// the target and the run. What a page resets when it goes away is `resetGenerator`.
import { atom, getDefaultStore } from "jotai";
import type { NormalizedGame } from "../bindings";
import { allOpeningFamilyIds } from "../chess/openingFamilies";
import { defaultGeneratorConfig, type GeneratedPuzzle, type GeneratorConfig } from "../chess/puzzleExtraction";
import type { Color } from "../chess/tree";
import { defaultReviewPaging, type ReviewPaging, type ReviewResultFilter } from "./review";

export const PLAYED_AS = ["either", "white", "black"] as const;
export type PlayedAs = (typeof PLAYED_AS)[number];

export type GameSearchFilters = {
  player1: number | null;
  player2: number | null;
  result: ReviewResultFilter;
  /** "YYYY.MM.DD". */
  startDate: string | null;
  endDate: string | null;
  openingFamilies: ReadonlySet<string>;
  userPlayedAs: PlayedAs;
  userName: string | null;
};

export const defaultGameSearchFilters = (): GameSearchFilters => ({
  player1: null,
  player2: null,
  result: "any",
  startDate: null,
  endDate: null,
  openingFamilies: allOpeningFamilyIds(),
  userPlayedAs: "either",
  userName: null,
});

/** The colour the user's games are narrowed to, or null when no colour filter is active. */
export const colourFilterOf = (f: Pick<GameSearchFilters, "userName" | "userPlayedAs">): Color | null =>
  f.userName && f.userPlayedAs !== "either" ? f.userPlayedAs : null;

/** Whether the filter's user had the filter's colour in the game (true without a filter). */
export function passesColourFilter(game: NormalizedGame, f: GameSearchFilters): boolean {
  const colour = colourFilterOf(f);
  if (!colour || !f.userName) return true;
  const name = colour === "white" ? game.white : game.black;
  return (name ?? "").toLowerCase() === f.userName.toLowerCase();
}

/** The configuration a run uses: with a colour filter, the user's side only. */
export function effectiveConfig(config: GeneratorConfig, filters: GameSearchFilters): GeneratorConfig {
  const colour = colourFilterOf(filters);
  return colour ? { ...config, perspective: colour, includeOpponentMistakes: false } : config;
}

export type GeneratorStep = 0 | 1 | 2 | 3;

export const generatorFiltersAtom = atom<GameSearchFilters>(defaultGameSearchFilters());
export const generatorPagingAtom = atom<ReviewPaging>(defaultReviewPaging());
export const generatorConfigAtom = atom<GeneratorConfig>(defaultGeneratorConfig);
/** Kept when a page goes away. */
export const generatorDatabaseAtom = atom<string | null>(null);
export const generatorGamesAtom = atom<NormalizedGame[]>([]);
/** The chosen games by id, in the order they were chosen. */
export const generatorSelectionAtom = atom<ReadonlyMap<number, NormalizedGame>>(new Map());
export const generatorSearchingAtom = atom(false);
export const generatorStepAtom = atom<GeneratorStep>(0);
export const generatorTargetAtom = atom<string | null>(null);
/** Kept when a page goes away. */
export const generatorEnginesAtom = atom(1);
/** Kept when a page goes away: a run goes on without its page. */
export const generatorRunningAtom = atom(false);
export const generatedPuzzlesAtom = atom<GeneratedPuzzle[]>([]);

/** What a generator page leaves when it goes away: all but the database, the engine count and a
 * running run. */
export function resetGenerator(store = getDefaultStore()) {
  store.set(generatorStepAtom, 0);
  store.set(generatorGamesAtom, []);
  store.set(generatorSelectionAtom, new Map());
  store.set(generatorPagingAtom, defaultReviewPaging());
  store.set(generatorConfigAtom, defaultGeneratorConfig);
  store.set(generatedPuzzlesAtom, []);
  store.set(generatorTargetAtom, null);
  store.set(generatorFiltersAtom, defaultGameSearchFilters());
  store.set(generatorSearchingAtom, false);
}
