// Review state in memory: each tab's review result and in-progress flag, and the search of the
// review page, which every review tab shares.
import { atom } from "jotai";
import type { NormalizedGame } from "../bindings";
import { allOpeningFamilyIds } from "../chess/openingFamilies";
import type { ReviewResult } from "../components/review/review";
import { tabFamily } from "./tabs";

/** A review with the game it was made for (start FEN and main-line moves), so that a review
 * of an earlier game is never shown on a later one. */
export type TabReview = { game: string; result: ReviewResult };

export const reviewFamily = tabFamily<TabReview | null>(null);
export const reviewInProgressFamily = tabFamily(false);
export const standaloneReviewInProgressFamily = tabFamily(false);

export const REVIEW_RESULTS = ["any", "1-0", "1/2-1/2", "0-1"] as const;
export type ReviewResultFilter = (typeof REVIEW_RESULTS)[number];

export type ReviewFilters = {
  player1: number | null;
  player2: number | null;
  result: ReviewResultFilter;
  /** "YYYY.MM.DD". */
  startDate: string | null;
  endDate: string | null;
  openingFamilies: ReadonlySet<string>;
};

export const PAGE_SIZES = [10, 25, 50, 100] as const;
export type ReviewPaging = { page: number; pageSize: number; totalCount: number | null };

export type ReviewStep = 0 | 1 | 2;

export const defaultReviewFilters = (): ReviewFilters => ({
  player1: null,
  player2: null,
  result: "any",
  startDate: null,
  endDate: null,
  openingFamilies: allOpeningFamilyIds(),
});

export const defaultReviewPaging = (): ReviewPaging => ({ page: 1, pageSize: 25, totalCount: null });

export const reviewFiltersAtom = atom<ReviewFilters>(defaultReviewFilters());
export const reviewPagingAtom = atom<ReviewPaging>(defaultReviewPaging());
export const reviewGamesAtom = atom<NormalizedGame[]>([]);
export const reviewSelectedGameAtom = atom<NormalizedGame | null>(null);
export const reviewLoadingAtom = atom(false);
export const reviewStepAtom = atom<ReviewStep>(0);
