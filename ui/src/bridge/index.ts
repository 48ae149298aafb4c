// The one way to the core. Inside the desktop shell calls and events go through the web
// view's message bridge; in a plain browser (tests) they go over loopback HTTP to the test
// bridge, which links the same core. Both transports share this interface.

/** An event as a listener receives it. */
export type TarvenelEvent<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (event: TarvenelEvent<T>) => void;
export type UnlistenFn = () => void;

/** Raw bytes sent as a command's payload instead of an argument record. */
export type InvokeArgs = Record<string, unknown> | Uint8Array;

interface Transport {
  invoke(cmd: string, args: InvokeArgs): Promise<unknown>;
  /** Resolves once events sent from now on reach `deliver`. */
  subscribe(deliver: (event: string, payload: unknown) => void): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
  log(level: number, message: string): Promise<void>;
  cliFile(): Promise<string | null>;
  folders(): Promise<Folders>;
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

/** The test bridge: commands as POST requests, events as one server-sent event stream. */
export class HttpTransport implements Transport {
  private stream: Promise<void> | null = null;
  private readonly sinks = new Set<(event: string, payload: unknown) => void>();

  constructor(private readonly base: string) {}

  private async post(path: string, body: BodyInit, type: string): Promise<Response> {
    let response: Response;
    try {
      response = await fetch(this.base + path, { method: "POST", body, headers: { "Content-Type": type } });
    } catch (e) {
      throw new BridgeError(`bridge unreachable: ${e instanceof Error ? e.message : String(e)}`);
    }
    if (!response.ok) throw new BridgeError(`bridge answered ${response.status} to ${path}`);
    return response;
  }

  async invoke(cmd: string, args: InvokeArgs): Promise<unknown> {
    const response =
      args instanceof Uint8Array
        ? await this.post(`/invoke/${cmd}`, args as Uint8Array<ArrayBuffer>, "application/octet-stream")
        : await this.post(`/invoke/${cmd}`, JSON.stringify(args), "application/json");
    return settle((await response.json()) as Answer);
  }

  async subscribe(deliver: (event: string, payload: unknown) => void): Promise<void> {
    this.sinks.add(deliver);
    await this.openStream();
  }

  private openStream(): Promise<void> {
    if (this.stream) return this.stream;
    this.stream = new Promise<void>((resolve, reject) => {
      const run = async () => {
        const response = await fetch(this.base + "/events", { headers: { Accept: "text/event-stream" } });
        if (!response.ok || !response.body) throw new BridgeError("event stream refused");
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        let buffer = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += value;
          let end: number;
          while ((end = buffer.indexOf("\n\n")) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            if (block.startsWith(": ready")) resolve();
            for (const line of block.split("\n")) {
              if (!line.startsWith("data: ")) continue;
              const { event, payload } = JSON.parse(line.slice(6)) as { event: string; payload: unknown };
              for (const sink of this.sinks) sink(event, payload);
            }
          }
        }
      };
      run()
        .catch((e) => reject(e instanceof Error ? e : new BridgeError(String(e))))
        .finally(() => {
          // A broken stream is opened again by the next subscription.
          this.stream = null;
        });
    });
    return this.stream;
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await this.post(`/emit/${event}`, JSON.stringify(payload ?? null), "application/json");
  }

  async log(level: number, message: string): Promise<void> {
    await this.post("/log", JSON.stringify({ level, message }), "application/json");
  }

  async cliFile(): Promise<string | null> {
    const response = await fetch(this.base + "/cli");
    const { file } = (await response.json()) as { file: string | null };
    return file;
  }

  async folders(): Promise<Folders> {
    const response = await fetch(this.base + "/folders");
    return (await response.json()) as Folders;
  }
}

type ShellHandler = { postMessage(message: string): Promise<unknown> };

/** The desktop shell: a script message handler that replies, and DOM events for events. */
export class ShellTransport implements Transport {
  private readonly sinks = new Set<(event: string, payload: unknown) => void>();
  private attached = false;

  constructor(private readonly handler: ShellHandler) {}

  async invoke(cmd: string, args: InvokeArgs): Promise<unknown> {
    const message = args instanceof Uint8Array ? { cmd, bytes: Array.from(args) } : { cmd, args };
    let answer: unknown;
    try {
      answer = await this.handler.postMessage(JSON.stringify(message));
    } catch (e) {
      throw new BridgeError(e instanceof Error ? e.message : String(e));
    }
    if (typeof answer === "string") answer = JSON.parse(answer);
    return settle(answer as Answer);
  }

  async subscribe(deliver: (event: string, payload: unknown) => void): Promise<void> {
    this.sinks.add(deliver);
    if (this.attached) return;
    this.attached = true;
    window.addEventListener("tarvenel:event", (e) => {
      const { event, payload } = (e as CustomEvent<{ event: string; payload: unknown }>).detail;
      for (const sink of this.sinks) sink(event, payload);
    });
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await this.invoke("plugin:event|emit", { event, payload });
  }

  async log(level: number, message: string): Promise<void> {
    await this.invoke("plugin:log|log", { level, message });
  }

  async cliFile(): Promise<string | null> {
    const matches = (await this.invoke("plugin:cli|cli_matches", {})) as {
      args?: { file?: { value?: unknown; occurrences?: number } };
    };
    const file = matches?.args?.file;
    return file && (file.occurrences ?? 0) > 0 && typeof file.value === "string" ? file.value : null;
  }

  async folders(): Promise<Folders> {
    const dir = async (directory: string) => {
      try {
        return (await this.invoke("plugin:path|resolve_directory", { directory })) as string;
      } catch {
        return null;
      }
    };
    return { documents: await dir("Document"), home: await dir("Home") };
  }
}

function defaultTransport(): Transport {
  const shell = (globalThis as { webkit?: { messageHandlers?: Record<string, ShellHandler> } }).webkit?.messageHandlers
    ?.tarvenel;
  if (shell) return new ShellTransport(shell);
  return new HttpTransport(globalThis.location?.origin ?? "http://127.0.0.1");
}

let transport: Transport | null = null;
const current = () => (transport ??= defaultTransport());

/** Points the bridge at a test bridge by address (tests outside a browser page). */
export function connectBridge(base: string) {
  transport = new HttpTransport(base.replace(/\/$/, ""));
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
export function emit(event: string, payload?: unknown): Promise<void> {
  return current().emit(event, payload);
}

/** One line in the core's log; levels 1 trace to 5 error. */
export function writeLog(level: number, message: string): Promise<void> {
  return current().log(level, message);
}

/** The command line's "file" argument, when one was given. */
export function commandLineFile(): Promise<string | null> {
  return current().cliFile();
}

/** The platform's documents and home folders. */
export function platformFolders(): Promise<Folders> {
  return current().folders();
}
