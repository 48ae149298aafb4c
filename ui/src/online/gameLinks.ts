// A link to a single online game as its PGN text.
import { fetchChessComGame } from "./chesscom";
import { fetchLichessGame, LICHESS_GAME_ID } from "./lichess";

export const NOT_A_GAME_LINK = "Not a Lichess or Chess.com game link";

/** The Lichess game id of a link: the first 8 characters of its first path part, or null. */
export function lichessGameIdOfLink(link: string): string | null {
  const id = (link.trim().split("/")[3] ?? "").slice(0, 8);
  return LICHESS_GAME_ID.test(id) ? id : null;
}

/**
 * The PGN text of the game a link names, or the error to show under the link; null when the
 * client has reported its failure itself.
 */
export async function pgnOfLink(link: string): Promise<{ pgn: string } | { error: string } | null> {
  const text = link.trim();
  if (text.includes("chess.com")) {
    const pgn = await fetchChessComGame(text);
    if (pgn === null) return null;
    return pgn === "" ? { error: NOT_A_GAME_LINK } : { pgn };
  }
  if (text.includes("lichess")) {
    const id = lichessGameIdOfLink(text);
    if (!id) return { error: NOT_A_GAME_LINK };
    try {
      return { pgn: await fetchLichessGame(id) };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) };
    }
  }
  return { error: NOT_A_GAME_LINK };
}
