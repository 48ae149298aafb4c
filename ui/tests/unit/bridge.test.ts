// The bridge module against the real core behind the test bridge.
import { notifications } from "@mantine/notifications";
import { notificationsStore } from "@mantine/notifications";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { commands } from "../../src/bindings";
import {
  base64,
  BridgeError,
  connectBridge,
  emit,
  EventBlocks,
  invoke,
  listen,
  once,
  writeLog,
  type TarvenelEvent,
} from "../../src/bridge";
import { unwrapResult } from "../../src/utils/unwrap";
import { eventually, type RunningBridge, startBridge } from "../support/bridge.mjs";

let bridge: RunningBridge;
beforeAll(async () => {
  bridge = await startBridge();
  connectBridge(bridge.url);
});
afterAll(async () => {
  await bridge.stop();
});

describe("commands", () => {
  it("answers a value-form binding with the core's value", async () => {
    expect(typeof (await commands.memorySize())).toBe("number");
    expect(await commands.getSystemResources()).toMatchObject({ cpu_cores: expect.any(Number) });
  });

  it("wraps a result-form answer as ok data", async () => {
    const result = await commands.lexPgn('[Event "x"]\n\n1. e4 e5 *');
    expect(result.status).toBe("ok");
    if (result.status === "ok") expect(result.data.some((t) => t.type === "San" && t.value === "e4")).toBe(true);
  });

  it("rejects with the core's text, not an Error, for core failures", async () => {
    const cases: [string, Record<string, unknown>, RegExp][] = [
      ["no_such_command", {}, /^Command no_such_command not found$/],
      ["lex_pgn", {}, /^invalid args `pgn` for command `lex_pgn`: /],
      ["lex_pgn", { pgn: 5 }, /^invalid args `pgn` for command `lex_pgn`: /],
    ];
    for (const [cmd, args, text] of cases) {
      const failure = await invoke(cmd, args).then(
        () => null,
        (e: unknown) => e,
      );
      expect(failure).not.toBeInstanceOf(Error);
      expect(String(failure)).toMatch(text);
    }
  });

  it("leaves undefined arguments out of the record", async () => {
    // An undefined key is absent, so the core reports the key as missing.
    const failure = await invoke("lex_pgn", { pgn: undefined }).catch((e) => e);
    expect(String(failure)).toContain("missing required key pgn");
  });

  it("rejects with an Error when the bridge itself fails", async () => {
    connectBridge("http://127.0.0.1:9");
    try {
      await expect(commands.memorySize()).rejects.toBeInstanceOf(BridgeError);
      await expect(commands.lexPgn("1. e4")).rejects.toBeInstanceOf(BridgeError);
    } finally {
      connectBridge(bridge.url);
    }
  });
});

describe("base64", () => {
  it("spells bytes as the standard encoding, across its chunks and both paddings", () => {
    for (const length of [0, 1, 2, 3, 32766, 32767, 32768, 100_001]) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 131 + 7) % 256);
      expect(base64(bytes), String(length)).toBe(Buffer.from(bytes).toString("base64"));
    }
  });
});

describe("event stream blocks", () => {
  it("gives the same blocks however the stream is cut into chunks", () => {
    const stream = 'data: {"stream":1}\n\ndata: {"a":"x\\ny"}\n\n\n\ndata: 3\nid: 4\n\ndata: unfinished';
    const whole = ['data: {"stream":1}', 'data: {"a":"x\\ny"}', "", "data: 3\nid: 4"];
    // Every cut into two chunks, every cut into three, and one chunk per character.
    const cuts: number[][] = [];
    for (let i = 0; i <= stream.length; i++) {
      cuts.push([i]);
      for (let j = i; j <= stream.length; j += 3) cuts.push([i, j]);
    }
    cuts.push(Array.from({ length: stream.length }, (_, i) => i));
    for (const cut of cuts) {
      const blocks = new EventBlocks();
      const out: string[] = [];
      let from = 0;
      for (const at of [...cut, stream.length]) {
        out.push(...blocks.push(stream.slice(from, at)));
        from = at;
      }
      expect(out, cut.join(",")).toEqual(whole);
    }
  });
});

describe("events", () => {
  it("delivers every event of a name to every listener, with the listener's id", async () => {
    const first: TarvenelEvent<unknown>[] = [];
    const second: TarvenelEvent<unknown>[] = [];
    const stopFirst = await listen("download-progress", (e) => first.push(e));
    const stopSecond = await listen("download-progress", (e) => second.push(e));
    await emit("download-progress", { id: "db_0", progress: 10, finished: false });
    await emit("other-event", { ignored: true });
    await emit("download-progress", { id: "db_1", progress: 20, finished: true });
    await eventually(() => first.length === 2 && second.length === 2);
    expect(first.map((e) => (e.payload as { id: string }).id)).toEqual(["db_0", "db_1"]);
    expect(first[0].event).toBe("download-progress");
    expect(first[0].id).not.toBe(second[0].id);
    stopFirst();
    await emit("download-progress", { id: "db_2" });
    await eventually(() => second.length === 3);
    expect(first).toHaveLength(2);
    stopSecond();
  });

  it("once unsubscribes after the first delivery", async () => {
    const seen: unknown[] = [];
    const all: unknown[] = [];
    await once("report-progress", (e) => seen.push(e.payload));
    const stop = await listen("report-progress", (e) => all.push(e.payload));
    await emit("report-progress", 1);
    await emit("report-progress", 2);
    await eventually(() => all.length === 2);
    expect(seen).toEqual([1]);
    stop();
  });
});

describe("unwrapResult and the log", () => {
  it("returns the data of an ok result", () => {
    expect(unwrapResult({ status: "ok", data: 7 })).toBe(7);
  });

  it("logs, shows a red Error notice and throws for an error result", async () => {
    notifications.clean();
    expect(() => unwrapResult({ status: "error", error: "File not found" })).toThrowError("File not found");
    const shown = notificationsStore.getState().notifications;
    expect(shown).toHaveLength(1);
    expect(shown[0]).toMatchObject({ title: "Error", message: "File not found", color: "red" });
    await eventually(() => /\[webview\]\[ERROR\] .*File not found/.test(bridge.logText()));
  });

  it("writes interface lines into the core's log at their level", async () => {
    await writeLog(4, "a warning from the interface");
    expect(bridge.logText()).toMatch(/\[webview\]\[WARN\] a warning from the interface/);
  });
});

describe("the served files", () => {
  it("resolves paths like the embedded assets: folders, routes and decoded names", async () => {
    const get = async (path: string) => {
      const response = await fetch(bridge.address(path));
      return { type: response.headers.get("content-type"), text: await response.text() };
    };
    const index = await get("/index.html");
    expect(index.type).toBe("text/html");
    for (const path of ["/", "/settings", "/databases/Sample", "/board/wood%20x.jpg", "/sound/standard/Check.mp3"])
      expect((await get(path)).text, path).toBe(index.text);
    expect((await get("/assets/index.js/")).type).toBe("text/javascript");
    expect((await get("/pieces/staunty.css")).text.split("\n")[0]).toMatch(
      /^\.pawn\.white \{background-image:url\('data:image\/svg\+xml;base64,/,
    );
    expect((await get("/sound/standard/Move.mp3")).type).toBe("audio/mpeg");
  });

  it("never serves a file outside the interface's folder", async () => {
    const response = await fetch(bridge.address("/..%2F..%2F..%2Fetc%2Fpasswd"));
    expect(await response.text()).not.toContain("root:");
  });
});
