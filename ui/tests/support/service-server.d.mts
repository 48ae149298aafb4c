export const SERVICE_FILES: string;

export type ServiceRequest = {
  method: string;
  /** The path with its query, as sent. */
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
};

export type ServiceAnswer = {
  status?: number;
  /** Text, bytes, or a value sent as JSON. */
  body?: unknown;
  /** A checked-in file (a path under SERVICE_FILES) sent as the body. */
  file?: string;
  type?: string;
  headers?: Record<string, string>;
};

export type ServiceServer = {
  url: string;
  /** The updater's endpoint template on this server. */
  endpoint: string;
  /** Every request so far, preflights included, oldest first. */
  requests: ServiceRequest[];
  /** Answers `route` ("/path" for any query, or "/path?query" exactly) from now on. */
  answer(
    route: string,
    answer:
      ServiceAnswer | ((request: ServiceRequest & { pathname: string }) => ServiceAnswer | Promise<ServiceAnswer>),
  ): void;
  /** The next `times` requests of `route` fail: with a status (500) and body, a dropped connection,
   * or (`cut`) the route's own answer broken off halfway through its body. */
  fail(
    route: string,
    failure?: { status?: number; body?: string; drop?: boolean; cut?: boolean },
    times?: number,
  ): void;
  /** Requests of `route` from now on wait, logged, until the returned function lets them all go. */
  hold(route: string): () => void;
  /** The manifest that /update offers (null: no update) and the bytes of /package. */
  offer(manifest: Record<string, unknown> | null, bytes?: Uint8Array | string): void;
  /** Forgets the log, the set answers and the failures still waiting, and lets held requests go. */
  clear(): void;
  close(): Promise<void>;
};

export function makeSigningKey(): { publicKey: string; signature(data: Uint8Array | string): string };
export function startServiceServer(options?: { root?: string }): Promise<ServiceServer>;
