// Rules of board recognition in the interface: a recognised placement made into a FEN, the
// board's side, the crop drawn on a window's preview, the image limits of the core, and the
// counting of the compact view's refreshes.
import { makeFen, parseFen } from "chessops/fen";
import type { DetectionResult, WindowCropRegion } from "../bindings";
import type { Color } from "../chess/tree";

/** The smallest crop, in window pixels, on each side. */
export const MIN_CROP = 100;
/** Below this a detection is shown as uncertain. */
export const LOW_CONFIDENCE = 0.7;

/** The side at the bottom of the board, and whether that was settled without the user. */
export function detectedOrientation(detection: Pick<DetectionResult, "orientation_corrected" | "orientation_source">) {
  return {
    orientation: (detection.orientation_corrected ? "black" : "white") as Color,
    confirmed: detection.orientation_source !== "ambiguous",
  };
}

/** The placement with the side at the bottom to move, in the rules' normal form when it
 * reads as a FEN, else as written. */
export function completeFen(placement: string, orientation: Color): string {
  const text = `${placement.trim()} ${orientation === "black" ? "b" : "w"} - - 0 1`;
  const setup = parseFen(text);
  return setup.isOk ? makeFen(setup.value) : text;
}

/** The FEN with its second field set to the side, when it has all six fields. */
export function withTurn(fen: string, side: Color): string {
  const fields = fen.trim().split(/\s+/);
  if (fields.length !== 6) return fen;
  fields[1] = side === "black" ? "b" : "w";
  return fields.join(" ");
}

/** The placement turned by half a circle: the ranks reversed and each rank's squares too. */
export function rotatePlacement(placement: string): string {
  const expand = (rank: string) => rank.replace(/[1-8]/g, (d) => ".".repeat(Number(d)));
  const pack = (rank: string) => rank.replace(/\.+/g, (run) => String(run.length));
  return placement
    .trim()
    .split("/")
    .reverse()
    .map((rank) => pack([...expand(rank)].reverse().join("")))
    .join("/");
}

// ---------------------------------------------------------------------------------------
// The crop

export type Point = { x: number; y: number };
export type Size = { width: number; height: number };

/** The rectangle between two corners dragged on the shown preview, in window pixels: either
 * corner may come first, and the result lies inside the window. */
export function cropRegion(windowId: number, from: Point, to: Point, shown: Size, original: Size): WindowCropRegion {
  const sx = shown.width > 0 ? original.width / shown.width : 0;
  const sy = shown.height > 0 ? original.height / shown.height : 0;
  const clamp = (v: number, max: number) => Math.min(max, Math.max(0, v));
  const left = Math.min(from.x, to.x);
  const top = Math.min(from.y, to.y);
  const x = clamp(Math.round(left * sx), original.width);
  const y = clamp(Math.round(top * sy), original.height);
  const width = clamp(Math.round(Math.abs(to.x - from.x) * sx), original.width - x);
  const height = clamp(Math.round(Math.abs(to.y - from.y) * sy), original.height - y);
  return { windowId, x, y, width, height };
}

export const cropAccepted = (crop: Pick<WindowCropRegion, "width" | "height">) =>
  crop.width >= MIN_CROP && crop.height >= MIN_CROP;

// ---------------------------------------------------------------------------------------
// Images

/** What the core refuses to recognise (the same limits, the same wording). */
export const IMAGE_LIMITS = { bytes: 20 * 1048576, pixels: 64_000_000, side: 16384 } as const;

/** The core's refusal of an image of this file size or these pixel sizes, or null. */
export function imageTooLarge(size: { bytes?: number; width?: number; height?: number }): string | null {
  const { bytes, width, height } = size;
  if (bytes !== undefined && bytes > IMAGE_LIMITS.bytes)
    return `Image too large (${(bytes / 1048576).toFixed(1)} MB). Maximum supported size is ${IMAGE_LIMITS.bytes / 1048576} MB.`;
  if (width === undefined || height === undefined) return null;
  if (width > IMAGE_LIMITS.side || height > IMAGE_LIMITS.side || width * height > IMAGE_LIMITS.pixels)
    return (
      `Image too large (${width}x${height} pixels). Maximum supported size is ${IMAGE_LIMITS.pixels / 1e6} ` +
      `megapixels with sides up to ${IMAGE_LIMITS.side} pixels.`
    );
  return null;
}

// ---------------------------------------------------------------------------------------
// Compact view

/** Auto-refresh stops after this many failed refreshes in a row. */
export const MAX_REFRESH_FAILURES = 3;

/** The count of failed refreshes in a row after one more refresh, and whether it stops. */
export function countRefresh(failures: number, ok: boolean): { failures: number; stop: boolean } {
  const next = ok ? 0 : failures + 1;
  return { failures: next, stop: next >= MAX_REFRESH_FAILURES };
}

/** An interval typed in seconds as it is stored: whole milliseconds from 1 to 30 seconds. */
export const intervalFromSeconds = (seconds: number) =>
  Math.min(30000, Math.max(1000, Math.round((Number.isFinite(seconds) ? seconds : 4) * 1000)));

/** "12s", or "2m 5s" from a minute on. */
export function elapsedText(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m ${s % 60}s`;
}
