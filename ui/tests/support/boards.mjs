// Synthetic chessboards for the recognition tests: plain squares with each piece a filled
// square in the colour that the colour test model (tests/image_detection/make_models.py)
// reads back as its class, encoded as PNG; and a resource folder holding that model.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, renameSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const CLASSES = "bknpqrBKNPQR";
const LIGHT = [170, 160, 150];
const DARK = [110, 120, 100];

/** The colour the colour model reads as the piece letter. */
function codeColour(letter) {
  const k = CLASSES.indexOf(letter);
  return k < 6 ? [10 + 10 * k, 10, 10] : [200 + 10 * (k - 6), 200, 200];
}

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** An RGB image as a PNG file. `pixel(x, y)` gives [r, g, b]. */
export function encodePng(width, height, pixel) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let at = 0;
  for (let y = 0; y < height; y++) {
    raw[at++] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      raw[at++] = r;
      raw[at++] = g;
      raw[at++] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** The 8 x 8 letters of a FEN placement, "." for an empty square. */
function gridOf(placement) {
  return placement.split("/").map((rank) => [...rank.replace(/[1-8]/g, (d) => ".".repeat(Number(d)))]);
}

/** A board of the placement (80 pixels a square) inside a `margin` of `background`. */
export function boardPng(placement, { margin = 0, background = [240, 240, 240], square = 80 } = {}) {
  const grid = gridOf(placement);
  const side = 8 * square;
  const inset = Math.floor(square / 5);
  return encodePng(side + 2 * margin, side + 2 * margin, (x, y) => {
    const bx = x - margin;
    const by = y - margin;
    if (bx < 0 || by < 0 || bx >= side || by >= side) return background;
    const col = Math.floor(bx / square);
    const row = Math.floor(by / square);
    const piece = grid[row][col];
    const inner =
      bx % square >= inset && bx % square < square - inset && by % square >= inset && by % square < square - inset;
    if (piece !== "." && inner) return codeColour(piece);
    return (row + col) % 2 === 0 ? LIGHT : DARK;
  });
}

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/image_detection/make_models.py");

/** A resource folder whose piece detector is the colour model, for TARVENEL_RESOURCE_DIR. */
export function colourModelResources() {
  const root = mkdtempSync(join(tmpdir(), "tarvenel-models-"));
  const models = join(root, "resources", "models");
  mkdirSync(models, { recursive: true });
  execFileSync("/usr/bin/python3", [SCRIPT, models]);
  renameSync(join(models, "colour.onnx"), join(models, "chess_pieces.onnx"));
  return root;
}
