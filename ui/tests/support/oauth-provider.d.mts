import type { ServiceServer } from "./service-server.mjs";

export const SIGN_IN_OPENER: string;

export type SignInProvider = {
  /** The sign-in origin to give the bridge (--sign-in-origin). */
  origin: string;
  /** The bridge's options that send its sign-in here, opened by SIGN_IN_OPENER. */
  bridgeArgs: string[];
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
