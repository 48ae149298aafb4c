// The crop dragged on a window's preview: nothing starts before the picture has loaded, and a
// drag up and to the left gives the rectangle in window pixels.
import { MantineProvider } from "@mantine/core";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { PreviewCrop } from "../../src/components/live/WindowPicker";
import { prepareDom } from "../support/dom";

it("starts a crop only on a loaded preview, and measures it in window pixels", async () => {
  prepareDom();
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  const crops: unknown[] = [];
  const preview = { windowId: 9, originalWidth: 3200, originalHeight: 1800, jpegBytes: [] };
  await act(async () =>
    root.render(
      <MantineProvider>
        <PreviewCrop preview={preview} url="blob:preview" onBack={() => {}} onCrop={(c) => crops.push(c)} />
      </MantineProvider>,
    ),
  );
  const image = host.querySelector<HTMLImageElement>('[data-testid="window-preview"]')!;
  // Shown at 800 x 450 from (10, 20) of the page.
  Object.defineProperty(image, "clientWidth", { value: 800 });
  Object.defineProperty(image, "clientHeight", { value: 450 });
  image.getBoundingClientRect = () => ({ left: 10, top: 20, width: 800, height: 450 }) as DOMRect;
  const pointer = (target: EventTarget, type: string, x: number, y: number) =>
    act(async () => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y })));
  const rectangle = () => host.querySelector('[data-testid="crop-rectangle"]');
  const size = () => host.querySelector('[data-testid="crop-size"]')!.textContent;

  await pointer(image, "pointerdown", 310, 270);
  expect(rectangle()).toBeNull();
  expect(size()).toBe("Drag to select");

  await act(async () => void image.dispatchEvent(new Event("load")));
  await pointer(image, "pointerdown", 310, 270);
  await pointer(window, "pointermove", 110, 70);
  await pointer(window, "pointermove", -50, -50);
  await pointer(window, "pointerup", -50, -50);
  expect(rectangle()).not.toBeNull();
  // From (300, 250) shown to the clamped corner (0, 0): four window pixels a shown pixel.
  expect(size()).toBe("1200 × 1000 px");
  await act(async () => [...host.querySelectorAll("button")].find((b) => b.textContent === "Use this crop")!.click());
  expect(crops).toEqual([{ windowId: 9, x: 0, y: 0, width: 1200, height: 1000 }]);
  await pointer(image, "pointerdown", 310, 270);
  await pointer(window, "pointermove", 330, 290);
  expect(size()).toBe("80 × 80 px (min 100)");
  act(() => root.unmount());
});
