// An image file re-encoded as PNG for the core's recognition, refused at once when the core
// would refuse it for its size.
import type { DetectionResult, Result } from "../bindings";
import { invoke } from "../bridge";
import { imageTooLarge } from "../state/live";

const HEAD = 1 << 19;
/** The shorter side beyond which a picture is drawn smaller. Recognition finds the board on a
 * copy whose shorter side is 700 pixels and reads the pieces at 80 pixels a square, so this
 * keeps every detail it uses, while a photo of 12 megapixels drawn at full size makes a PNG
 * above the core's 20 MB and takes long to encode and send as a byte list. */
export const MAX_SHORT_SIDE = 1440;

/** The size a picture is drawn at: its own, or scaled down to the shorter side's limit. */
export function drawnSize(width: number, height: number) {
  const short = Math.min(width, height);
  if (short <= MAX_SHORT_SIDE) return { width, height };
  const f = MAX_SHORT_SIDE / short;
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}

/** Width and height from the header of a PNG, JPEG, GIF, BMP or WebP file, or null. */
export function peekImageSize(b: Uint8Array): { width: number; height: number } | null {
  const u16be = (i: number) => (b[i] << 8) | b[i + 1];
  const u16le = (i: number) => b[i] | (b[i + 1] << 8);
  const u24le = (i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
  const u32be = (i: number) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
  const i32le = (i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);
  const text = (i: number, n: number) => String.fromCharCode(...b.subarray(i, i + n));
  if (b.length >= 24 && b[0] === 0x89 && text(1, 3) === "PNG") return { width: u32be(16), height: u32be(20) };
  if (b.length >= 10 && text(0, 3) === "GIF") return { width: u16le(6), height: u16le(8) };
  if (b.length >= 26 && text(0, 2) === "BM") return { width: Math.abs(i32le(18)), height: Math.abs(i32le(22)) };
  if (b.length >= 30 && text(0, 4) === "RIFF" && text(8, 4) === "WEBP") {
    const chunk = text(12, 4);
    if (chunk === "VP8X") return { width: u24le(24) + 1, height: u24le(27) + 1 };
    if (chunk === "VP8 ") return { width: u16le(26) & 0x3fff, height: u16le(28) & 0x3fff };
    if (chunk === "VP8L") {
      const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
      return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    return null;
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1];
      if (marker === 0xff) {
        i += 1;
        continue;
      }
      const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
      if (frame) return { width: u16be(i + 7), height: u16be(i + 5) };
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) i += 2;
      else i += 2 + u16be(i + 2);
    }
  }
  return null;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("Failed to load image"));
    image.src = url;
  });
}

/** The image re-encoded as PNG (drawn smaller when its shorter side is above
 * MAX_SHORT_SIDE). An image beyond the core's limits is
 * refused with its wording before any drawing or copying. */
export async function imageToPngBytes(file: Blob): Promise<Uint8Array> {
  const byFileSize = imageTooLarge({ bytes: file.size });
  if (byFileSize) throw new Error(byFileSize);
  const head = peekImageSize(new Uint8Array(await file.slice(0, HEAD).arrayBuffer()));
  const byHeader = head && imageTooLarge({ bytes: file.size, ...head });
  if (byHeader) throw new Error(byHeader);
  const url = URL.createObjectURL(file);
  try {
    const image = await loadImage(url);
    const width = image.naturalWidth;
    const height = image.naturalHeight;
    const bySize = imageTooLarge({ width, height });
    if (bySize) throw new Error(bySize);
    const drawn = drawnSize(width, height);
    const canvas = document.createElement("canvas");
    canvas.width = drawn.width;
    canvas.height = drawn.height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Failed to create canvas context");
    context.imageSmoothingQuality = "high";
    context.drawImage(image, 0, 0, drawn.width, drawn.height);
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    canvas.width = canvas.height = 0;
    if (!png) throw new Error("Failed to encode image");
    return new Uint8Array(await png.arrayBuffer());
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** Recognises the position in an encoded image. The bytes go as the call's raw payload: as a
 * list of JSON numbers a photo's PNG is several times its size and slow on both sides. */
export async function detectPositionInImage(png: Uint8Array): Promise<Result<DetectionResult, string>> {
  try {
    return { status: "ok", data: await invoke<DetectionResult>("detect_position", png) };
  } catch (e) {
    if (e instanceof Error) throw e;
    return { status: "error", error: String(e) };
  }
}
