// The one way to the core. Inside the desktop shell calls and events go through the web
// view's message bridge; in a plain browser (tests) they go over loopback HTTP to the test
// bridge, which links the same core and the shell's plugins. Both transports share this
// interface, and the shell's plugins are called by the same names in both.

/** An event as a listener receives it. */
export type TarvenelEvent<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (event: TarvenelEvent<T>) => void;
export type UnlistenFn = () => void;

/** Raw bytes sent as a command's payload instead of an argument record. */
export type InvokeArgs = Record<string, unknown> | Uint8Array;

type Sink = (event: string, payload: unknown) => void;

interface Transport {
  invoke(cmd: string, args: InvokeArgs): Promise<unknown>;
  /** Resolves once events sent from now on reach `deliver`. */
  subscribe(deliver: Sink): Promise<void>;
  /** Addresses of online services that replace the built-in ones (tests only). */
  services(): Promise<Record<string, string>>;
  /** Where local files are served: a percent-encoded absolute path follows it. */
  fileOrigin(): string;
}

/** The user's documents and home folders, as the platform names them. */
export type Folders = { documents: string | null; home: string | null };

/** A failure of the bridge itself (not an answer of the core). */
export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BridgeError";
  }
}

type Answer = { ok: unknown } | { error: unknown };

function settle(answer: Answer): unknown {
  if ("ok" in answer) return answer.ok;
  // The core's failures reject with its error value (a text), not with an Error object.
  throw answer.error;
}

const describe = (e: unknown) => (e instanceof Error ? e.message : String(e));

type Pending = { resolve: (answer: Answer) => void; reject: (error: BridgeError) => void };
type Stream = { id: string; services: Record<string, string> };

/** 16 random bytes as hexadecimal text: an id that no other page can guess. */
function randomId(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * The blocks of an event stream (texts ended by a blank line), from its chunks as they come.
 * A long answer (many megabytes) arrives in many chunks: only the newest chunk is searched
 * for the end of its block, never the whole block again.
 */
export class EventBlocks {
  private parts: string[] = [];

  /** The blocks that `chunk` completes, without their ending "\n\n". */
  push(chunk: string): string[] {
    const out: string[] = [];
    let rest = chunk;
    // The "\n\n" may straddle the previous chunk and this one.
    const last = this.parts.at(-1);
    if (last?.endsWith("\n") && rest.startsWith("\n")) {
      out.push(this.parts.join("").slice(0, -1));
      this.parts = [];
      rest = rest.slice(1);
    }
    for (let end = rest.indexOf("\n\n"); end >= 0; end = rest.indexOf("\n\n")) {
      out.push(this.parts.join("") + rest.slice(0, end));
      this.parts = [];
      rest = rest.slice(end + 2);
    }
    if (rest) this.parts.push(rest);
    return out;
  }
}

/**
 * The test bridge: a call is a POST that ends at once; its answer, like every event, comes
 * over this page's one event stream, matched by the call's id. No call holds a connection,
 * so a long search never keeps a later call waiting. A broken stream rejects every call
 * still waiting with a BridgeError. A page of the bridge carries the bridge's key as a cookie;
 * a client outside a page gives it as the parameter `key`.
 */
export class HttpTransport implements Transport {
  private stream: Promise<Stream> | null = null;
  private readonly sinks = new Set<Sink>();
  private readonly pending = new Map<string, Pending>();

  constructor(
    private readonly base: string,
    private readonly key: string | null = null,
  ) {}

  async invoke(cmd: string, args: InvokeArgs): Promise<unknown> {
    const { id: stream } = await this.openStream();
    const call = randomId();
    const answer = new Promise<Answer>((resolve, reject) => this.pending.set(call, { resolve, reject }));
    // Rejected while the request is still out when the stream breaks; awaited below.
    answer.catch(() => {});
    const path = this.keyed(`/invoke/${encodeURIComponent(cmd)}?stream=${stream}&call=${call}`);
    try {
      const response =
        args instanceof Uint8Array
          ? await this.post(path, args as Uint8Array<ArrayBuffer>, "application/octet-stream")
          : await this.post(path, JSON.stringify(args), "application/json");
      await response.body?.cancel();
    } catch (e) {
      this.pending.delete(call);
      throw e;
    }
    return settle(await answer);
  }

  async subscribe(deliver: Sink): Promise<void> {
    this.sinks.add(deliver);
    await this.openStream();
  }

  async services(): Promise<Record<string, string>> {
    return (await this.openStream()).services;
  }

  fileOrigin(): string {
    // The test bridge's route that stands for the window's asset scheme.
    return `${this.base}/asset`;
  }

  private keyed(path: string): string {
    if (this.key === null) return path;
    return `${path}${path.includes("?") ? "&" : "?"}key=${encodeURIComponent(this.key)}`;
  }

  private async post(path: string, body: BodyInit, type: string): Promise<Response> {
    let response: Response;
    try {
      response = await fetch(this.base + path, { method: "POST", body, headers: { "Content-Type": type } });
    } catch (e) {
      throw new BridgeError(`bridge unreachable: ${describe(e)}`);
    }
    if (!response.ok) throw new BridgeError(`bridge answered ${response.status} to ${path}`);
    return response;
  }

  private openStream(): Promise<Stream> {
    if (this.stream) return this.stream;
    const opened = new Promise<Stream>((resolve, reject) => {
      const run = async () => {
        let response: Response;
        try {
          response = await fetch(this.base + this.keyed("/events"), { headers: { Accept: "text/event-stream" } });
        } catch (e) {
          throw new BridgeError(`bridge unreachable: ${describe(e)}`);
        }
        if (!response.ok || !response.body) throw new BridgeError("event stream refused");
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        const blocks = new EventBlocks();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          for (const block of blocks.push(value))
            for (const line of block.split("\n"))
              if (line.startsWith("data: ")) this.receive(JSON.parse(line.slice(6)), resolve);
        }
      };
      run()
        .catch((e) => e)
        .then((e) => {
          const error =
            e instanceof BridgeError ? e : new BridgeError(`the event stream broke${e ? `: ${describe(e)}` : ""}`);
          reject(error);
          // A broken stream is opened again by the next call or subscription.
          this.stream = null;
          for (const [call, waiting] of this.pending) {
            this.pending.delete(call);
            waiting.reject(error);
          }
        });
    });
    opened.catch(() => {});
    this.stream = opened;
    return opened;
  }

  private receive(message: Record<string, unknown>, opened: (stream: Stream) => void) {
    if ("stream" in message) {
      opened({ id: message.stream as string, services: (message.services ?? {}) as Record<string, string> });
    } else if ("call" in message) {
      const waiting = this.pending.get(message.call as string);
      this.pending.delete(message.call as string);
      waiting?.resolve(message as Answer);
    } else {
      for (const sink of this.sinks) sink(message.event as string, message.payload);
    }
  }
}

/** Standard base64 with padding: how the shell's messages, which are text, carry bytes. */
export function base64(bytes: Uint8Array): string {
  const parts: string[] = [];
  // Chunks a multiple of three long, so that only the last one is padded.
  for (let i = 0; i < bytes.length; i += 0x7ffe)
    parts.push(btoa(String.fromCharCode(...bytes.subarray(i, i + 0x7ffe))));
  return parts.join("");
}

type ShellHandler = { postMessage(message: string): Promise<unknown> };

/** The desktop shell: a script message handler that replies, and DOM events for events. */
export class ShellTransport implements Transport {
  private readonly sinks = new Set<Sink>();
  private attached = false;

  constructor(private readonly handler: ShellHandler) {}

  async invoke(cmd: string, args: InvokeArgs): Promise<unknown> {
    const message = args instanceof Uint8Array ? { cmd, bytes: base64(args) } : { cmd, args };
    let answer: unknown;
    try {
      answer = await this.handler.postMessage(JSON.stringify(message));
    } catch (e) {
      throw new BridgeError(describe(e));
    }
    if (typeof answer === "string") answer = JSON.parse(answer);
    return settle(answer as Answer);
  }

  async subscribe(deliver: Sink): Promise<void> {
    this.sinks.add(deliver);
    if (this.attached) return;
    this.attached = true;
    window.addEventListener("tarvenel:event", (e) => {
      const { event, payload } = (e as CustomEvent<{ event: string; payload: unknown }>).detail;
      for (const sink of this.sinks) sink(event, payload);
    });
  }

  async services(): Promise<Record<string, string>> {
    // The window always talks to the real services.
    return {};
  }

  fileOrigin(): string {
    return "asset://localhost";
  }
}

let transport: Transport | null = null;

function defaultTransport(): Transport {
  const shell = (globalThis as { webkit?: { messageHandlers?: Record<string, ShellHandler> } }).webkit?.messageHandlers
    ?.tarvenel;
  if (shell) return new ShellTransport(shell);
  // Only a page of the test bridge gets the handle through which browser tests call.
  (globalThis as { tarvenelBridge?: unknown }).tarvenelBridge = { invoke, listen, emit, localFileOrigin };
  return new HttpTransport(globalThis.location?.origin ?? "http://127.0.0.1");
}

const current = () => (transport ??= defaultTransport());

/** Points the bridge at a test bridge by the address it printed, key and all (tests outside a
 * browser page). */
export function connectBridge(address: string) {
  const url = new URL(address);
  transport = new HttpTransport(url.origin, url.searchParams.get("key"));
}

/** Sends one command; resolves with its answer, rejects with the core's error text. */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return current().invoke(cmd, args) as Promise<T>;
}

// Handlers of every payload type share one table; each one receives only its own event.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Listener = { event: string; id: number; handler: EventHandler<any> };
const listeners = new Map<number, Listener>();
let nextListenerId = 1;

function deliver(event: string, payload: unknown) {
  for (const listener of [...listeners.values()])
    if (listener.event === event) listener.handler({ event, id: listener.id, payload });
}

/** Subscribes to an event of every window; resolves, once subscribed, to its unsubscribe. */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = nextListenerId++;
  listeners.set(id, { event, id, handler });
  try {
    await current().subscribe(deliver);
  } catch (e) {
    listeners.delete(id);
    throw e;
  }
  return () => {
    listeners.delete(id);
  };
}

/** As `listen`, unsubscribing after the first delivery. */
export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => {};
  let delivered = false;
  unlisten = await listen<T>(event, (e) => {
    if (delivered) return;
    delivered = true;
    unlisten();
    handler(e);
  });
  return unlisten;
}

/** Sends an event to every listener of every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

/** One line in the core's log; levels 1 trace to 5 error. */
export async function writeLog(level: number, message: string): Promise<void> {
  await invoke("plugin:log|log", { level, message });
}

/** The command line's "file" argument, when one was given. */
export async function commandLineFile(): Promise<string | null> {
  const matches = await invoke<{ args?: { file?: { value?: unknown; occurrences?: number } } }>(
    "plugin:cli|cli_matches",
  );
  const file = matches?.args?.file;
  return file && (file.occurrences ?? 0) > 0 && typeof file.value === "string" ? file.value : null;
}

/** The platform's documents and home folders. */
export async function platformFolders(): Promise<Folders> {
  const dir = (directory: string) =>
    invoke<string>("plugin:path|resolve_directory", { directory }).catch((e: unknown) => {
      // A folder the platform cannot name is null; a broken bridge is not.
      if (e instanceof BridgeError) throw e;
      return null;
    });
  const [documents, home] = await Promise.all([dir("Document"), dir("Home")]);
  return { documents, home };
}

/** The origin under which the shell serves local files ("asset://localhost" in the window). */
export function localFileOrigin(): string {
  return current().fileOrigin();
}

/** Addresses that replace the online services' own, by service name; none in the window. */
export function serviceAddresses(): Promise<Record<string, string>> {
  return current().services();
}
