// The shell's plugins through the real test bridge: the capability table, the plugins that
// run for real, the stand-ins for what needs a window, the updater, and the call log with
// answers over the event stream.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { commands } from "../../src/bindings";
import { BridgeError, connectBridge, invoke, listen, serviceAddresses } from "../../src/bridge";
import { fileSrc, imageSrc } from "../../src/utils/fileSrc";
import { eventually, type RunningBridge, startBridge } from "../support/bridge.mjs";
import { makeSigningKey, startServiceServer } from "../support/service-server.mjs";

const failure = (promise: Promise<unknown>) =>
  promise.then(
    () => "no failure",
    (e: unknown) => e,
  );

let bridge: RunningBridge;
beforeAll(async () => {
  bridge = await startBridge([
    "--service",
    "lichess=http://127.0.0.1:1/lichess",
    "--service",
    "chessdb=http://127.0.0.1:1/db",
  ]);
  connectBridge(bridge.url);
});
afterAll(async () => {
  await bridge.stop();
});

/** One call by hand from a page of `origin`, over a stream of its own: its answer, or the
 * bridge's refusal of the request. */
async function callFrom(origin: string, cmd: string, args: unknown) {
  const events = await fetch(bridge.address("/events"));
  const reader = events.body!.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  const next = async () => {
    for (;;) {
      const end = buffer.indexOf("\n\n");
      if (end >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (block.startsWith("data: ")) return JSON.parse(block.slice(6));
        continue;
      }
      const { value } = await reader.read();
      buffer += value;
    }
  };
  const { stream } = await next();
  const sent = await fetch(bridge.address(`/invoke/${encodeURIComponent(cmd)}?stream=${stream}&call=by-hand`), {
    method: "POST",
    body: JSON.stringify(args),
    headers: { "Content-Type": "application/json", Origin: origin },
  });
  if (!sent.ok) {
    await reader.cancel();
    return { refused: sent.status };
  }
  let message = await next();
  while (message.call !== "by-hand") message = await next();
  await reader.cancel();
  return message;
}

describe("plugin calls pass the window's capability table", () => {
  it("answers an allowed call and refuses the others before they run", async () => {
    expect(await invoke("plugin:os|platform")).toBe("linux");
    expect(await invoke("plugin:app|version")).toMatch(/^\d+\.\d+\.\d+/);
    const refused: [string, string][] = [
      ["plugin:window|center", "Command plugin:window|center not allowed by ACL"],
      ["plugin:nosuch|call", "Command plugin:nosuch|call not allowed by ACL"],
      ["plugin:tray|new", "plugin tray not found"],
    ];
    for (const [cmd, text] of refused) expect(await failure(invoke(cmd)), cmd).toBe(text);
  });

  it("refuses a page of another origin before anything runs, and serves its own", async () => {
    const secret = join(bridge.home, "secret.txt");
    writeFileSync(secret, "the user's file");
    const args = { path: secret };
    expect(await callFrom("http://127.0.0.1:1", "plugin:fs|read_text_file", args)).toEqual({ refused: 403 });
    expect(await callFrom("http://127.0.0.1:1", "memory_size", {})).toEqual({ refused: 403 });
    expect(await callFrom(new URL(bridge.url).origin, "plugin:fs|read_text_file", args)).toMatchObject({
      ok: "the user's file",
    });
  });

  it("runs fs and path for real in the scratch home", async () => {
    const documents = await invoke<string>("plugin:path|resolve_directory", { directory: "Document" });
    expect(documents).toBe(join(bridge.home, "documents"));
    const file = await invoke<string>("plugin:path|join", { paths: [documents, "Velmora", "notes.txt"] });
    await invoke("plugin:fs|write_text_file", { path: file, data: "1. e4 e5" });
    expect(readFileSync(file, "utf8")).toBe("1. e4 e5");
    expect(
      await invoke("plugin:fs|read_text_file", { path: "Velmora/notes.txt", options: { baseDir: "Document" } }),
    ).toBe("1. e4 e5");
    expect(await invoke("plugin:fs|exists", { path: file })).toBe(true);
    await invoke("plugin:fs|remove", { path: file });
    expect(existsSync(file)).toBe(false);
    expect(String(await failure(invoke("plugin:fs|read_text_file", { path: file })))).toMatch(/No such file/i);
  });

  it("hands the page the service addresses given on the command line", async () => {
    expect(await serviceAddresses()).toEqual({
      lichess: "http://127.0.0.1:1/lichess",
      chessdb: "http://127.0.0.1:1/db",
    });
  });
});

describe("local files by address", () => {
  it("serves a file by its path, awkward names included, as the window's asset scheme does", async () => {
    const folder = join(bridge.home, "pictures", "a b#c?");
    mkdirSync(folder, { recursive: true });
    const picture = join(folder, "engine 100%.png");
    writeFileSync(picture, Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]));
    const address = fileSrc(picture);
    expect(address).toBe(`${new URL(bridge.url).origin}/asset${picture.split("/").map(encodeURIComponent).join("/")}`);
    expect(address).toContain("/a%20b%23c%3F/engine%20100%25.png");
    const served = await fetch(bridge.address(address));
    expect([served.status, served.headers.get("content-type")]).toEqual([200, "image/png"]);
    expect([...new Uint8Array(await served.arrayBuffer())]).toEqual([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    for (const missing of [join(folder, "none.png"), folder, "relative.png", "/etc/../nowhere/x.png"])
      expect((await fetch(bridge.address(fileSrc(missing)))).status).toBe(404);
    expect(imageSrc("https://example.org/sf.png")).toBe("https://example.org/sf.png");
    expect(imageSrc(picture)).toBe(address);
  });
});

describe("stand-ins", () => {
  it("answers dialogs with the queued answers, oldest first, and fails at once without one", async () => {
    await bridge.queueDialog("open", "/games/first.pgn");
    await bridge.queueDialog("open", ["/games/a.pgn", "/games/b.pgn"]);
    await bridge.queueDialog("confirm", false);
    expect(await invoke("plugin:dialog|open", { multiple: false })).toBe("/games/first.pgn");
    expect(await invoke("plugin:dialog|confirm", { message: "Delete?" })).toBe(false);
    expect(await invoke("plugin:dialog|open", { multiple: true })).toEqual(["/games/a.pgn", "/games/b.pgn"]);
    expect(await failure(invoke("plugin:dialog|open", {}))).toBe("no answer is queued for the dialog open");
  });

  it("keeps the installed menu readable and sends a chosen item as tarvenel://menu", async () => {
    const items = [{ id: "file", text: "File", items: [{ id: "new_tab", text: "New Tab", accelerator: "ctrl+t" }] }];
    const rid = await invoke<number>("plugin:menu|new", { items });
    await invoke("plugin:menu|append", { rid, items: [{ item: "Separator" }] });
    await invoke("plugin:menu|set_as_app_menu", { rid });
    expect(await bridge.menu()).toEqual([...items, { item: "Separator" }]);
    const chosen: unknown[] = [];
    const stop = await listen("tarvenel://menu", (e) => chosen.push(e.payload));
    await bridge.chooseMenu("new_tab");
    await eventually(() => chosen.length === 1);
    expect(chosen).toEqual(["new_tab"]);
    stop();
  });

  it("records window calls, exit and restart, and runs on", async () => {
    await invoke("plugin:window|set_size", { value: { Logical: { width: 640, height: 480 } } });
    expect(await invoke("plugin:window|inner_size")).toEqual({ width: 640, height: 480 });
    await invoke("plugin:window|set_always_on_top", { value: true });
    expect(String(await failure(invoke("plugin:window|set_decorations", { value: "no" })))).toMatch(
      /expected a boolean/,
    );
    await invoke("plugin:process|exit", { code: 3 });
    await invoke("plugin:process|restart");
    const state = await bridge.state();
    expect(state).toMatchObject({ exits: [3], restarts: 1, window: { width: 640, height: 480, alwaysOnTop: true } });
    expect(typeof (await commands.memorySize())).toBe("number");
  });
});

describe("the updater and the opener", () => {
  const key = makeSigningKey();
  let updates: Awaited<ReturnType<typeof startServiceServer>>;
  let own: RunningBridge;
  beforeAll(async () => {
    updates = await startServiceServer();
    own = await startBridge([
      "--update-endpoint",
      updates.endpoint,
      "--update-key",
      key.publicKey,
      "--opener",
      "/no/such/opener",
    ]);
    connectBridge(own.url);
  });
  afterAll(async () => {
    connectBridge(bridge.url);
    await own.stop();
    await updates.close();
  });

  it("finds no update when the endpoint offers none", async () => {
    updates.offer(null);
    expect(await invoke("plugin:updater|check")).toBeNull();
    expect(updates.requests.at(-1)?.url).toMatch(/^\/update\?target=linux&arch=x86_64&current=\d/);
  });

  it("installs a signed package, sending its download events under the onEvent name", async () => {
    const program = "#!/bin/sh\necho 99.0.0\n";
    updates.offer(
      { version: "99.0.0", notes: "New", url: `${updates.url}/package`, signature: key.signature(program) },
      program,
    );
    expect(await invoke("plugin:updater|check")).toMatchObject({ version: "99.0.0", body: "New" });
    const seen: { event: string }[] = [];
    const stop = await listen<{ event: string }>("update-events", (e) => seen.push(e.payload));
    expect(await invoke("plugin:updater|download_and_install", { onEvent: "update-events" })).toBeNull();
    await eventually(() => seen.some((e) => e.event === "Finished"));
    stop();
    const kinds = seen.map((e) => e.event);
    expect(kinds[0]).toBe("Started");
    expect(kinds).toContain("Progress");
    expect(kinds.at(-1)).toBe("Finished");
    expect(readFileSync(join(own.dataFolder, "installed-update"), "utf8")).toBe(program);
  });

  it("refuses a badly signed package and keeps what is installed", async () => {
    const before = readFileSync(join(own.dataFolder, "installed-update"), "utf8");
    const other = makeSigningKey();
    updates.offer({ version: "99.1.0", url: `${updates.url}/package`, signature: other.signature("evil") }, "evil");
    await invoke("plugin:updater|check");
    expect(String(await failure(invoke("plugin:updater|download_and_install", { onEvent: "update-events" })))).toMatch(
      /signature could not be verified, nothing was installed/,
    );
    expect(readFileSync(join(own.dataFolder, "installed-update"), "utf8")).toBe(before);
  });

  it("answers the opener program's failure", async () => {
    expect(String(await failure(invoke("plugin:shell|open", { path: "https://tarvenel.org/docs/" })))).toMatch(
      /^Failed to run \/no\/such\/opener: /,
    );
  });
});

describe("the call log and answers over the event stream", () => {
  it("logs every call in order with its times and outcome, tokens masked", async () => {
    await bridge.clearCalls();
    await commands.memorySize();
    await failure(invoke("lex_pgn", {}));
    await invoke("plugin:os|arch");
    const download = commands.downloadFile(
      "db_1",
      "http://127.0.0.1:9/games.zip",
      join(bridge.home, "g.zip"),
      "s3cret",
      null,
      null,
    );
    expect((await download).status).toBe("error");
    const calls = await bridge.calls();
    expect(calls.map((c) => c.command)).toEqual(["memory_size", "lex_pgn", "plugin:os|arch", "download_file"]);
    for (const call of calls) expect(call.end).toBeGreaterThanOrEqual(call.start);
    expect(calls[0].ok).toEqual(expect.any(Number));
    expect(calls[1].error).toMatch(/^invalid args `pgn` for command `lex_pgn`/);
    expect(calls[2].ok).toBe("x86_64");
    expect(calls[3].args).toMatchObject({ id: "db_1", token: "***" });
    expect(JSON.stringify(calls)).not.toContain("s3cret");
  });

  it("answers many calls in flight, each by its own id, and byte payloads", async () => {
    const joined = await Promise.all(
      Array.from({ length: 48 }, (_, i) => invoke<string>("plugin:path|join", { paths: ["/games", String(i)] })),
    );
    expect(joined).toEqual(Array.from({ length: 48 }, (_, i) => `/games/${i}`));
    expect(await failure(invoke("lex_pgn", new Uint8Array([49, 46, 32, 101, 52])))).toMatch(/bytes payload/);
    expect((await bridge.calls()).at(-1)).toMatchObject({ command: "lex_pgn", args: { bytes: 5 } });
  });

  it("gives fileExists its result form", async () => {
    expect(await commands.fileExists(bridge.home)).toEqual({ status: "ok", data: true });
    expect(await commands.fileExists(join(bridge.home, "missing"))).toEqual({ status: "ok", data: false });
  });

  it("rejects the calls still waiting with a BridgeError when the stream breaks", async () => {
    // A server that takes the download and never answers keeps the call waiting.
    const silent: Server = createServer(() => {});
    await new Promise<void>((resolve) => silent.listen(0, "127.0.0.1", resolve));
    const port = (silent.address() as { port: number }).port;
    const doomed = await startBridge();
    connectBridge(doomed.url);
    try {
      mkdirSync(join(doomed.home, "d"), { recursive: true });
      const waiting = failure(
        invoke("download_file", { id: "x", url: `http://127.0.0.1:${port}/`, path: join(doomed.home, "d", "x") }),
      );
      await eventually(async () => (await doomed.calls()).length === 1);
      await doomed.kill();
      expect(await waiting).toBeInstanceOf(BridgeError);
      await expect(invoke("memory_size")).rejects.toBeInstanceOf(BridgeError);
    } finally {
      connectBridge(bridge.url);
      await doomed.stop();
      silent.closeAllConnections();
      await new Promise((resolve) => silent.close(resolve));
    }
  });
});
