// The rating federation's player list, looked up through the online chess service's API, and
// the federation's profile pages.
import { serviceUrl } from "../services";

/** A player of the rating list as the service answers; ratings are absent when not rated. */
export type FidePlayer = {
  id: number | string;
  name: string;
  title?: string | null;
  federation?: string | null;
  sex?: string | null;
  birth_year?: number | null;
  standard?: number | null;
  rapid?: number | null;
  blitz?: number | null;
};

const DIGITS = /^\d+$/;

/** The address that looks up a player: by rating-list id for a number, else by name. */
export function fidePlayerUrl(text: string): string {
  const query = text.trim();
  const base = `${serviceUrl("lichess")}/api/fide/player`;
  return DIGITS.test(query) ? `${base}/${query}` : `${base}?q=${encodeURIComponent(query)}`;
}

/** The federation's profile page of a player, or null for an id that is not a number. */
export function fideProfileUrl(id: unknown): string | null {
  const text = typeof id === "number" ? (Number.isSafeInteger(id) && id >= 0 ? String(id) : "") : String(id ?? "");
  return DIGITS.test(text) ? `${serviceUrl("fide")}/profile/${text}` : null;
}

/**
 * The player of the rating list that a name (the closest match) or an id names, or null when
 * the list has none (a 404 of an id is none too). Any other failed status or a damaged answer
 * throws.
 */
export async function findFidePlayer(text: string): Promise<FidePlayer | null> {
  if (text.trim() === "") return null;
  const byId = DIGITS.test(text.trim());
  const response = await fetch(fidePlayerUrl(text), { headers: { Accept: "application/json" } });
  if (response.status === 404) return null;
  if (!response.ok) throw new Error(`The rating service answered ${response.status} ${response.statusText}`.trim());
  const body: unknown = await response.json();
  const player = byId ? body : Array.isArray(body) ? body[0] : undefined;
  if (player === undefined || player === null) return null;
  if (typeof player !== "object" || typeof (player as FidePlayer).name !== "string")
    throw new Error("The rating service's answer is not a player record");
  return player as FidePlayer;
}
