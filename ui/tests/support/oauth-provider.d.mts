import type { ServiceServer } from "./service-server.mjs";

export type SignInProvider = {
  /** The sign-in origin to give the bridge (--sign-in-origin). */
  origin: string;
  /** The authorisation pages' queries, oldest first. */
  pages: Record<string, string>[];
  /** The access tokens given out, oldest first. */
  issued: string[];
  /** The token requests' forms, oldest first. */
  exchanges: Record<string, string>[];
  /** The next authorisation page sends the browser back with "access_denied". */
  deny(): void;
};

export function serveSignIn(services: ServiceServer, options?: { prefix?: string; clientId?: string }): SignInProvider;
