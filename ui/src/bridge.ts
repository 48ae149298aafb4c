// The one way the interface reaches the core: commands through the shell's bridge, events
// from the shell's event channel.

type Reply = { ok: unknown } | { error: unknown };

type BridgeHandler = { postMessage(message: string): Promise<string> };

function bridge(): BridgeHandler {
  const handler = (window as any).webkit?.messageHandlers?.tarvenel as BridgeHandler | undefined;
  if (!handler) throw new Error("the application's bridge is not available");
  return handler;
}

/// Calls a command; resolves with its answer, rejects with the core's error value.
/// Keys whose value is undefined are left out, so the core reads them as absent.
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const raw = await bridge().postMessage(JSON.stringify({ cmd, args }));
  const reply = JSON.parse(raw) as Reply;
  if ("error" in reply) throw reply.error;
  return reply.ok as T;
}

export type Event<T> = { event: string; id: number; payload: T };

let nextListener = 0;

/// Calls `handler` for every delivery of `event` until the returned function is called.
export async function listen<T>(event: string, handler: (e: Event<T>) => void): Promise<() => void> {
  const id = ++nextListener;
  const onEvent = (e: globalThis.Event) => {
    const detail = (e as CustomEvent<{ event: string; payload: T }>).detail;
    if (detail.event === event) handler({ event, id, payload: detail.payload });
  };
  window.addEventListener("tarvenel:event", onEvent);
  return () => window.removeEventListener("tarvenel:event", onEvent);
}

/// Sends an event to every listener of every window.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload });
}
