// The addresses of the services the interface links to or talks to, one table for all.
// The test bridge may replace any entry (its --service NAME=URL).
import { serviceAddresses } from "./bridge";

export const SERVICES = {
  /** The product's web site: documentation under "/docs/", the About link. */
  site: "https://tarvenel.org",
  /** The maintainer's contact page. */
  contact: "https://tarvenel.org/contact",
  /** The community chat server. */
  community: "https://discord.gg/tarvenel",
  /** The online opening explorer: "/lichess", "/player", "/masters". */
  explorer: "https://explorer.lichess.ovh",
  /** The endgame tablebase: "/standard". */
  tablebase: "https://tablebase.lichess.ovh",
  /** The cloud position database: "/cdb.php". */
  chessdb: "https://www.chessdb.cn",
  /** Lichess: its API under "/api", game export, sign-in. */
  lichess: "https://lichess.org",
  /** The Chess.com public API: "/pub/...". */
  chesscom: "https://api.chess.com",
  /** The Chess.com web site: single games by link. */
  chesscomSite: "https://www.chess.com",
  /** The rating federation's site: player profiles under "/profile/". */
  fide: "https://ratings.fide.com",
} as const;

export type ServiceName = keyof typeof SERVICES;

let overrides: Record<string, string> = {};

/** Takes the bridge's replacements for this run; none come in the window. */
export async function loadServiceOverrides() {
  try {
    overrides = { ...(await serviceAddresses()) };
  } catch {
    overrides = {};
  }
}

/** The address of a service, without a trailing "/". */
export function serviceUrl(name: ServiceName): string {
  return (overrides[name] ?? SERVICES[name]).replace(/\/$/, "");
}

/** The documentation's address. */
export const docsUrl = () => `${serviceUrl("site")}/docs/`;
