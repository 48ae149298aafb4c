// The error screen as the router's default error component, for thrown texts and errors.
import { MantineProvider } from "@mantine/core";
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  RouterProvider,
} from "@tanstack/react-router";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, describe, expect, it } from "vitest";
import { ErrorScreen } from "../../src/components/ErrorScreen";
import { prepareDom } from "../support/dom";
import { eventually } from "../support/bridge.mjs";

beforeAll(() => {
  prepareDom();
});

async function showFailure(thrown: unknown) {
  const root = createRootRoute();
  const page = createRoute({
    getParentRoute: () => root,
    path: "/",
    loader: () => {
      throw thrown;
    },
  });
  const router = createRouter({
    routeTree: root.addChildren([page]),
    history: createMemoryHistory({ initialEntries: ["/"] }),
    defaultErrorComponent: ErrorScreen,
  });
  const element = document.createElement("div");
  document.body.appendChild(element);
  const view = createRoot(element);
  await act(async () =>
    view.render(
      <MantineProvider>
        <RouterProvider router={router} />
      </MantineProvider>,
    ),
  );
  await eventually(() => element.textContent?.includes("An error occurred") ?? false);
  return { element, unmount: () => act(async () => view.unmount()) };
}

describe("ErrorScreen", () => {
  it("shows a thrown text as JSON, without a copy button", async () => {
    const { element, unmount } = await showFailure("disk gone");
    expect(element.textContent).toContain('Unexpected Error: "disk gone"');
    const buttons = [...element.querySelectorAll("button")].map((b) => b.textContent);
    expect(buttons).toEqual(["Reload"]);
    expect(element.querySelector("a")?.textContent).toBe("Discord server");
    await unmount();
  });

  it("shows an error's name, message and stack, with a copy button", async () => {
    const { element, unmount } = await showFailure(new TypeError("bad value"));
    expect(element.textContent).toContain("TypeError: bad value");
    expect(element.querySelector("pre, code")?.textContent).toContain("bad value");
    const buttons = [...element.querySelectorAll("button")].map((b) => b.textContent);
    expect(buttons).toEqual(["Copy stack strace", "Reload"]);
    await unmount();
  });
});
