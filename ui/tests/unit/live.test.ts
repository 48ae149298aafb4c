// Board recognition's rules in the interface: the FEN of a recognised placement, the board's
// side, the crop on a scaled preview, the turned placement, the image limits and the compact
// view's clamps and refresh count.
import { readFileSync } from "node:fs";
import { createStore } from "jotai";
import { beforeEach, describe, expect, it } from "vitest";
import {
  completeFen,
  countRefresh,
  cropAccepted,
  cropRegion,
  detectedOrientation,
  imageTooLarge,
  intervalFromSeconds,
  rotatePlacement,
  withTurn,
} from "../../src/state/live";
import { compactLinesCountAtom, compactRefreshIntervalAtom } from "../../src/state/settings";
import { drawnSize, peekImageSize } from "../../src/utils/imageBytes";
import { encodePng } from "../support/boards.mjs";

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";

describe("a recognised position", () => {
  it.each([
    [START, "white", `${START} w - - 0 1`],
    [`  ${START} `, "black", `${START} b - - 0 1`],
    ["8/8/8/4k3/8/8/8/4K3", "white", "8/8/8/4k3/8/8/8/4K3 w - - 0 1"],
    // Not a FEN the rules read: kept as written.
    ["rnbqkbnr/ppp/8", "white", "rnbqkbnr/ppp/8 w - - 0 1"],
  ] as const)("completeFen(%s, %s)", (placement, side, fen) => {
    expect(completeFen(placement, side)).toBe(fen);
  });

  it.each([
    [false, "labels", "white", true],
    [true, "pieces", "black", true],
    [true, "ambiguous", "black", false],
    [false, "ambiguous", "white", false],
  ] as const)("orientation_corrected %s from %s", (corrected, source, orientation, confirmed) => {
    expect(detectedOrientation({ orientation_corrected: corrected, orientation_source: source })).toEqual({
      orientation,
      confirmed,
    });
  });

  it("writes the side into the FEN's second field only when it has six", () => {
    expect(withTurn(`${START} b - - 0 1`, "white")).toBe(`${START} w - - 0 1`);
    expect(withTurn(START, "black")).toBe(START);
  });

  it("turns a placement by half a circle, and back", () => {
    expect(rotatePlacement(START)).toBe("RNBKQBNR/PPPPPPPP/8/8/8/8/pppppppp/rnbkqbnr");
    const middlegame = "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1";
    expect(rotatePlacement(middlegame)).toBe("1KR1QB1R/PPP1N1PP/2NPBP2/4P3/4pp2/2np1n2/pppb2pp/1kr1qb1r");
    expect(rotatePlacement(rotatePlacement(middlegame))).toBe(middlegame);
  });
});

describe("the crop on the preview", () => {
  // The preview of a 3200 x 1800 window shown at 800 x 450: four window pixels a shown pixel.
  const shown = { width: 800, height: 450 };
  const original = { width: 3200, height: 1800 };
  const crop = (from: readonly [number, number], to: readonly [number, number]) =>
    cropRegion(7, { x: from[0], y: from[1] }, { x: to[0], y: to[1] }, shown, original);

  it.each([
    ["down and right", [100, 50], [300, 250]],
    ["up and left", [300, 250], [100, 50]],
    ["up and right", [100, 250], [300, 50]],
    ["down and left", [300, 50], [100, 250]],
  ] as const)("dragged %s gives the same rectangle", (_, from, to) => {
    expect(crop(from, to)).toEqual({ windowId: 7, x: 400, y: 200, width: 800, height: 800 });
  });

  it("rounds the scaled corner and sizes and keeps them inside the window", () => {
    expect(crop([10.3, 0.2], [60.1, 40.4])).toEqual({ windowId: 7, x: 41, y: 1, width: 199, height: 161 });
    // Past the right and bottom edges (a preview whose shown size is a rounded figure).
    expect(cropRegion(1, { x: 700, y: 400 }, { x: 801, y: 451 }, shown, original)).toEqual({
      windowId: 1,
      x: 2800,
      y: 1600,
      width: 400,
      height: 200,
    });
    expect(cropRegion(1, { x: -5, y: -5 }, { x: 10, y: 10 }, shown, original)).toMatchObject({ x: 0, y: 0 });
  });

  it("accepts crops of at least 100 window pixels a side", () => {
    expect(cropAccepted({ width: 100, height: 100 })).toBe(true);
    expect(cropAccepted({ width: 99, height: 400 })).toBe(false);
  });
});

describe("images the core would refuse", () => {
  it.each([
    [{ bytes: 20 * 1048576 }, null],
    [{ bytes: 20 * 1048576 + 1 }, "Image too large (20.0 MB). Maximum supported size is 20 MB."],
    [{ width: 16384, height: 3906 }, null],
    [
      { width: 16385, height: 10 },
      "Image too large (16385x10 pixels). Maximum supported size is 64 megapixels with sides up to 16384 pixels.",
    ],
    [{ width: 8001, height: 8000 }, expect.stringMatching(/^Image too large \(8001x8000 pixels\)/)],
  ])("%o", (size, refusal) => {
    expect(imageTooLarge(size)).toEqual(refusal);
  });
});

describe("image sizes", () => {
  const fixture = (name: string) => new Uint8Array(readFileSync(`../tests/image_detection/fixtures/${name}`));

  it("reads the size from the header of PNG and JPEG files", () => {
    expect(peekImageSize(encodePng(16385, 2, () => [0, 0, 0]))).toEqual({ width: 16385, height: 2 });
    expect(peekImageSize(fixture("start-black-view.jpg"))).toEqual({ width: 811, height: 542 });
    expect(peekImageSize(fixture("queen-endgame.png"))).toEqual({ width: 834, height: 541 });
    expect(peekImageSize(new TextEncoder().encode("not an image"))).toBeNull();
  });

  it("draws a photo smaller, a screenshot as it is", () => {
    expect(drawnSize(4000, 3000)).toEqual({ width: 1920, height: 1440 });
    expect(drawnSize(2560, 1440)).toEqual({ width: 2560, height: 1440 });
    expect(drawnSize(3000, 16000)).toEqual({ width: 1440, height: 7680 });
  });
});

describe("compact view", () => {
  beforeEach(() => localStorage.clear());

  it("uses a stored line count of 7 as 5 and stores 0.2 s as 1000 ms", () => {
    localStorage.setItem("compact-mini-board-lines-count", "7");
    const store = createStore();
    store.sub(compactLinesCountAtom, () => {});
    expect(store.get(compactLinesCountAtom)).toBe(5);
    store.sub(compactRefreshIntervalAtom, () => {});
    store.set(compactRefreshIntervalAtom, intervalFromSeconds(0.2));
    expect(localStorage.getItem("compact-auto-refresh-interval-ms")).toBe("1000");
    expect(intervalFromSeconds(31)).toBe(30000);
    expect(intervalFromSeconds(2.55)).toBe(2550);
  });

  it.each([
    ["three failures in a row stop", [false, false, false], [false, false, true]],
    ["two failures and a success do not", [false, false, true, false, false], [false, false, false, false, false]],
  ])("%s", (_, outcomes, stops) => {
    let failures = 0;
    const seen = outcomes.map((ok) => {
      const next = countRefresh(failures, ok);
      failures = next.failures;
      return next.stop;
    });
    expect(seen).toEqual(stops);
  });
});
