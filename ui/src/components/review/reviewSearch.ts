// The review page's game search and the PGN text of a found game.
import type { GameQueryJs, NormalizedGame } from "../../bindings";
import { ecoRangesOf } from "../../chess/openingFamilies";
import { gameTagSection } from "../../chess/puzzleExtraction";
import type { ReviewFilters, ReviewPaging } from "../../state/review";

/** The `get_games` query of the filters and paging. Chosen players are matched on either
 * side: the core reads the players only together with `sides`. */
export function reviewQuery(filters: ReviewFilters, paging: Pick<ReviewPaging, "page" | "pageSize">): GameQueryJs {
  const ranges = ecoRangesOf(filters.openingFamilies);
  const players = filters.player1 !== null || filters.player2 !== null;
  return {
    options: { skipCount: false, page: paging.page, pageSize: paging.pageSize, sort: "date", direction: "desc" },
    player1: filters.player1,
    player2: filters.player2,
    tournament_id: null,
    start_date: filters.startDate,
    end_date: filters.endDate,
    range1: null,
    range2: null,
    sides: players ? "Any" : null,
    outcome: filters.result === "any" ? null : filters.result,
    position: null,
    wanted_result: null,
    eco_ranges: ranges.length > 0 ? ranges : null,
  };
}

/** The game as PGN text: its tags in the usual order, an empty line and its moves. */
export function reviewGamePgn(game: NormalizedGame): string {
  return `${gameTagSection(game)}\n\n${game.moves}`;
}

/** "Name (2400)", or the name alone without a rating. */
export const playerWithRating = (name: string, elo: number | null | undefined) => (elo ? `${name} (${elo})` : name);

/** A site that is a web address, which the page offers to open. */
export const gameLink = (site: string | null | undefined) => (site && /^https?:\/\//.test(site) ? site : null);

export function resultColor(result: string): string {
  if (result === "1-0") return "green";
  if (result === "0-1") return "red";
  if (result === "1/2-1/2") return "gray";
  return "blue";
}

/** A date of the native date field ("YYYY-MM-DD") as the database writes it, and back. */
export const toGameDate = (value: string) => (value ? value.replace(/-/g, ".") : null);
export const fromGameDate = (value: string | null) => (value ? value.replace(/\./g, "-") : "");
