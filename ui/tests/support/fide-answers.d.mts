import type { ServiceServer } from "./service-server.mjs";

export const FIDE_SEARCHES: Record<string, unknown[]>;
export function answerFideSearches(server: ServiceServer, prefix?: string): void;
