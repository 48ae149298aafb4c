import { beforeAll, describe, expect, it } from "vitest";
import { i18n, initTranslations } from "../../src/i18n";
import type { AvailableUpdate, DownloadEvent } from "../../src/utils/shell";
import {
  describeUpdateError,
  formatBytes,
  formatDuration,
  type Notice,
  progressTracker,
  runUpdateFlow,
  type UpdaterParts,
} from "../../src/utils/updater";

beforeAll(() => initTranslations("en_US"));

describe("formatting", () => {
  it.each<[number, string]>([
    [0, "0 B"],
    [512, "512.0 B"],
    [1536, "1.5 KB"],
    [10485760, "10.0 MB"],
    [5 * 1024 ** 3, "5.0 GB"],
  ])("%i bytes are %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each<[number, string]>([
    [0, "0s"],
    [1, "1s"],
    [2000, "2s"],
    [59_001, "1m 0s"],
    [61_000, "1m 1s"],
    [3_599_000, "59m 59s"],
    [62 * 60_000, "1h 2m"],
  ])("%i ms is %s", (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe("describeUpdateError", () => {
  it.each<[unknown, string]>([
    [new Error("DNS lookup failed for tarvenel.org"), "Update.Error.Network"],
    [new Error("Connection refused"), "Update.Error.Network"],
    ["the request timed out", "Update.Error.Timeout"],
    [new Error("the update's signature could not be verified"), "Update.Error.Signature"],
    ["Permission denied (os error 13)", "Update.Error.Permission"],
    [new Error("disk quota exceeded"), "Update.Error.DiskSpace"],
    ["update endpoint not found (404)", "Update.Error.NotFound"],
  ])("%s gives %s", (failure, key) => expect(describeUpdateError(failure)).toBe(i18n.t(key)));

  it("fills the catch-all text with the failure's own message", () => {
    expect(describeUpdateError(new Error("Something odd"))).toBe("An unexpected error occurred: Something odd");
  });
});

describe("the download's progress", () => {
  const run = (events: [number, DownloadEvent][]) => {
    let now = 0;
    const shown: Notice[] = [];
    const track = progressTracker(
      () => now,
      (n) => shown.push(n),
    );
    for (const [at, event] of events) {
      now = at;
      track(event);
    }
    return shown.map((n) => n.message);
  };

  it("shows the size, then percent, amounts and time left", () => {
    expect(
      run([
        [0, { event: "Started", data: { contentLength: 10485760 } }],
        [2000, { event: "Progress", data: { chunkLength: 5242880 } }],
        [2100, { event: "Finished" }],
      ]),
    ).toEqual(["Downloading 10.0 MB...", "50% (5.0 MB / 10.0 MB) - 2s remaining", "The update is being installed..."]);
  });

  it("changes the notification at most every 250 ms", () => {
    const events: [number, DownloadEvent][] = [[0, { event: "Started", data: { contentLength: 1000 } }]];
    for (let at = 50; at <= 1000; at += 50) events.push([at, { event: "Progress", data: { chunkLength: 50 } }]);
    const shown = run(events).slice(1);
    // Changes at 50, 300, 550 and 800 ms.
    expect(shown).toHaveLength(4);
    expect(shown[0]).toMatch(/^5% \(50\.0 B \/ 1000\.0 B\)/);
    expect(shown[3]).toMatch(/^80% /);
  });

  it("shows no percentage without a known size", () => {
    const shown = run([
      [0, { event: "Started", data: {} }],
      [300, { event: "Progress", data: { chunkLength: 10 } }],
    ]);
    expect(shown).toEqual([i18n.t("Update.DownloadingDesc"), i18n.t("Update.DownloadingDesc")]);
  });
});

/** A fake updater: each step answers from `script`; what the flow did is recorded. */
function fakeParts(script: {
  update?: AvailableUpdate | null;
  fail?: "check" | "download" | "restart";
  answer?: boolean;
  events?: DownloadEvent[];
  hold?: Promise<void>;
}) {
  const did: string[] = [];
  const parts: UpdaterParts = {
    check: async () => {
      did.push("check");
      await script.hold;
      if (script.fail === "check") throw new Error("DNS error");
      return script.update ?? null;
    },
    ask: async (message) => {
      did.push(`ask ${message}`);
      return script.answer ?? true;
    },
    downloadAndInstall: async (handler) => {
      did.push("download");
      for (const e of script.events ?? []) handler(e);
      if (script.fail === "download") throw new Error("signature verification failed");
    },
    restart: async () => {
      did.push("restart");
      if (script.fail === "restart") throw "restart refused";
    },
    show: (n) => did.push(`show ${n.title}${n.color ? ` (${n.color})` : ""}`),
    hide: () => did.push("hide"),
    log: (line) => did.push(`log ${line.split("\n")[0]}`),
    now: () => 0,
  };
  return { parts, did };
}

const update: AvailableUpdate = { version: "0.24.0", currentVersion: "0.23.2" };

describe("the update flow", () => {
  it.each<[string, Parameters<typeof fakeParts>[0], string[]]>([
    ["no update", { update: null }, ["show Checking for updates", "check", "show No updates available (blue)"]],
    [
      "declined",
      { update, answer: false },
      [
        "show Checking for updates",
        "check",
        "hide",
        "ask Version 0.24.0 is available (you have 0.23.2). Do you want to install it now?",
      ],
    ],
    [
      "installed",
      { update, events: [{ event: "Started", data: { contentLength: 10 } }, { event: "Finished" }] },
      [
        "show Checking for updates",
        "check",
        "hide",
        "ask Version 0.24.0 is available (you have 0.23.2). Do you want to install it now?",
        "download",
        "show Downloading update",
        "show Installing update",
        "show Update complete (green)",
        "restart",
      ],
    ],
    [
      "a failed check",
      { fail: "check" },
      [
        "show Checking for updates",
        "check",
        "log [updater] check or download failed: Error: DNS error",
        "show Update failed (red)",
      ],
    ],
    [
      "a failed download",
      { update, fail: "download" },
      [
        "show Checking for updates",
        "check",
        "hide",
        "ask Version 0.24.0 is available (you have 0.23.2). Do you want to install it now?",
        "download",
        "log [updater] check or download failed: Error: signature verification failed",
        "show Update failed (red)",
      ],
    ],
    [
      "a failed restart",
      { update, fail: "restart" },
      [
        "show Checking for updates",
        "check",
        "hide",
        "ask Version 0.24.0 is available (you have 0.23.2). Do you want to install it now?",
        "download",
        "show Update complete (green)",
        "restart",
        "log [updater] check or download failed: restart refused",
        "show Update failed (red)",
      ],
    ],
  ])("%s", async (_, script, expected) => {
    const { parts, did } = fakeParts(script);
    await runUpdateFlow(parts);
    expect(did).toEqual(expected);
  });

  it("a second check while one runs only shows the running flow's notification", async () => {
    let release = () => {};
    const hold = new Promise<void>((r) => (release = r));
    const first = fakeParts({ update: null, hold });
    const running = runUpdateFlow(first.parts);
    const second = fakeParts({ update: null });
    await runUpdateFlow(second.parts);
    expect(second.did).toEqual(["show Checking for updates"]);
    release();
    await running;
    expect(first.did).toEqual(["show Checking for updates", "check", "show No updates available (blue)"]);
    // Once it has ended, a check runs again.
    const third = fakeParts({ update: null });
    await runUpdateFlow(third.parts);
    expect(third.did).toContain("check");
  });
});
