// The built static files: every board, piece set and sound under its name and in its form.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { BOARD_IMAGES, PIECE_SETS as PIECE_SET_CHOICES } from "../../src/state/choices";

const dist = process.env.TARVENEL_UI_DIST!;
const file = (...parts: string[]) => join(dist, ...parts);

// The sets the settings page offers: each must have its style sheet.
const PIECE_SETS = PIECE_SET_CHOICES.map((p) => p.value);
const VECTOR_BOARDS: [string, string, string][] = [
  ["purple", "#9f90b0", "#7d4a8d"],
  ["newspaper", "#dcdcdc", "#c9c9c9"],
  ["ic", "#ececec", "#c1c18e"],
  ["green", "#ffffdd", "#86a666"],
  ["gray", "#e9ecef", "#868e96"],
  ["brown", "#f0d9b5", "#b58863"],
  ["blue", "#dee3e6", "#8ca2ad"],
];
// The board pictures the settings page offers; the vector boards stand above with their colours.
const PICTURES = BOARD_IMAGES.filter((name) => !name.endsWith(".svg"));
const ORDER = ["pawn", "knight", "bishop", "rook", "queen", "king"];

const size = (path: string) => execFileSync("identify", ["-format", "%wx%h", path], { encoding: "utf8" });

describe("the built files", () => {
  it("has a sheet of twelve rules in order for every piece set", () => {
    expect(readdirSync(file("pieces")).sort()).toEqual(
      [...PIECE_SETS.map((k) => `${k}.css`), "view-pawn-structure.css"].sort(),
    );
    for (const key of PIECE_SETS) {
      const lines = readFileSync(file("pieces", `${key}.css`), "utf8")
        .trimEnd()
        .split("\n");
      const selectors = lines.map((l) => l.split(" ")[0]);
      expect(selectors, key).toEqual([...ORDER.map((r) => `.${r}.white`), ...ORDER.map((r) => `.${r}.black`)]);
      for (const line of lines) {
        const data = line.match(/^\S+ \{background-image:url\('data:image\/svg\+xml;base64,([A-Za-z0-9+/=]+)'\)\}$/);
        expect(data, `${key}: ${line.slice(0, 40)}`).not.toBeNull();
        expect(Buffer.from(data![1], "base64").toString()).toMatch(
          /^<svg[^>]*xmlns="http:\/\/www\.w3\.org\/2000\/svg"/,
        );
      }
    }
    const disguised = readFileSync(file("pieces", "disguised.css"), "utf8").split("\n");
    expect(new Set(disguised.slice(0, 6).map((l) => l.split(" ")[1])).size).toBe(1);
  });

  it("draws the vector boards from their colours, top-left light and a1 dark", () => {
    for (const [name, light, dark] of VECTOR_BOARDS) {
      const svg = readFileSync(file("board", `${name}.svg`), "utf8");
      expect(svg, name).toContain(`<rect width="8" height="8" fill="${light}"/>`);
      expect(svg, name).toContain(dark);
      expect(svg, name).not.toMatch(/<rect x="0" y="0" width="1" height="1" fill="(?!none)/);
      expect(svg, name).toMatch(/<rect x="0" y="7" width="1" height="1" fill="(#|url)/);
    }
    expect(readFileSync(file("board", "newspaper.svg"), "utf8")).toContain("#939393");
  });

  it("has every board picture at 1024 pixels (maple 800) with a 64 x 32 thumbnail", () => {
    for (const name of PICTURES) {
      expect(size(file("board", name)), name).toBe(name === "maple.jpg" ? "800x800" : "1024x1024");
      expect(size(file("board", name.replace(/(\.[a-z]+)$/, ".thumbnail$1"))), name).toBe("64x32");
    }
    expect(readdirSync(file("board"))).toHaveLength(45);
  });

  it("has the sound collections, standard without a check sound", () => {
    const collections = readdirSync(file("sound")).sort();
    expect(collections).toEqual(["futuristic", "lisp", "nes", "piano", "robot", "sfx", "standard", "woodland"]);
    for (const key of collections) {
      const expected =
        key === "standard"
          ? ["Capture.mp3", "Move.mp3"]
          : key === "lisp"
            ? ["Capture.mp3", "Castles.mp3", "Check.mp3", "Move.mp3"]
            : ["Capture.mp3", "Check.mp3", "Move.mp3"];
      expect(readdirSync(file("sound", key)).sort(), key).toEqual(expected);
      for (const name of expected)
        expect(
          readFileSync(file("sound", key, name))
            .subarray(0, 3)
            .toString("latin1"),
          `${key}/${name}`,
        ).toMatch(/^(ID3|\xff\xfb)/);
    }
  });

  it("has the icons and pictures at their sizes", () => {
    const cases: [string, string][] = [
      ["favicon-32.png", "32x32"],
      ["apple-touch-icon.png", "180x180"],
      ["logo.png", "128x128"],
      ["chesscom.png", "1100x1100"],
      ["tarvenel.png", "512x512"],
    ];
    for (const [name, expected] of cases) expect(size(file(name)), name).toBe(expected);
    expect(
      execFileSync("identify", ["-format", "%w ", file("favicon.ico")], { encoding: "utf8" })
        .trim()
        .split(" ")
        .sort(),
    ).toEqual(["16", "32", "48"]);
    expect(existsSync(file("index.html"))).toBe(true);
  });
});
