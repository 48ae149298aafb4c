// ProgressButton following real "download-progress" events sent through the test bridge.
import { MantineProvider } from "@mantine/core";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connectBridge, emit, listen } from "../../src/bridge";
import { ProgressButton, progressLabel, progressOf, type ProgressPayload } from "../../src/components/ProgressButton";
import { prepareDom } from "../support/dom";
import { eventually, type RunningBridge, startBridge } from "../support/bridge.mjs";

const labels = { action: "Install", inProgress: "Downloading", completed: "Installed", finalizing: "Extracting" };

describe("progress labels", () => {
  it("labels each state and keeps the progress within 0..100", () => {
    expect(progressLabel(labels, { done: false, progress: 0, inProgress: false })).toBe("Install");
    expect(progressLabel(labels, { done: false, progress: 40, inProgress: true })).toBe("Downloading");
    expect(progressLabel(labels, { done: false, progress: 100, inProgress: true })).toBe("Extracting");
    expect(progressLabel({ ...labels, finalizing: undefined }, { done: false, progress: 100, inProgress: true })).toBe(
      "Downloading",
    );
    expect(progressLabel(labels, { done: true, progress: 0, inProgress: false })).toBe("Installed");
    expect([progressOf(42.6), progressOf(-5), progressOf(250), progressOf(NaN), progressOf("x")]).toEqual([
      43, 0, 100, 100, 100,
    ]);
  });
});

describe("ProgressButton", () => {
  let bridge: RunningBridge;
  beforeAll(async () => {
    prepareDom();
    bridge = await startBridge();
    connectBridge(bridge.url);
  });
  afterAll(() => bridge.stop());

  it("follows its own id's progress to the finalizing label, then turns green", async () => {
    const element = document.createElement("div");
    document.body.appendChild(element);
    const root = createRoot(element);
    let inProgress = true;
    const event = {
      listen: (h: (e: { event: string; id: number; payload: ProgressPayload }) => void) =>
        listen("download-progress", h),
    };
    const render = () =>
      root.render(
        <MantineProvider>
          <ProgressButton
            id="db_3"
            initInstalled={false}
            progressEvent={event}
            onClick={() => {}}
            labels={labels}
            inProgress={inProgress}
            setInProgress={(v) => {
              inProgress = v;
              render();
            }}
          />
        </MantineProvider>,
      );
    await act(async () => render());
    const button = () => element.querySelector("button")!;
    // Every listener sees every event; a probe tells when the button has had its turn.
    const seen: string[] = [];
    const stopProbe = await listen<ProgressPayload>("download-progress", (e) => seen.push(e.payload.id));
    const send = async (payload: ProgressPayload) => {
      const count = seen.length;
      await act(async () => {
        await emit("download-progress", payload);
        await eventually(() => seen.length > count);
      });
    };
    await eventually(() => button() !== null);
    expect(button().textContent).toBe("Downloading");
    await send({ id: "db_4", progress: 50, finished: false });
    expect(button().textContent).toBe("Downloading");
    expect(element.querySelector("button div")).toBeNull();
    await send({ id: "db_3", progress: 100, finished: false });
    expect(button().textContent).toBe("Extracting");
    await send({ id: "db_3", progress: 100, finished: true });
    expect(button().textContent).toBe("Installed");
    expect(inProgress).toBe(false);
    expect(button().getAttribute("style") ?? "").toContain("green");
    expect(button().disabled).toBe(true);
    stopProbe();
    await act(async () => root.unmount());
  });
});
