// Builds the interface's static files into one folder: board images, piece-set style
// sheets, sound collections and icons. Sources: Debian's pychess package (GPL-3+ pieces,
// board textures and sounds; downloaded with apt-get and unpacked, never installed), the
// chessground package's piece style, and pictures and sounds drawn or synthesised here.
//
//   node scripts/make-assets.mjs OUT_DIR WORK_DIR
//
// Needs apt-get and dpkg-deb, ImageMagick's convert, sox and lame.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [out, work] = process.argv.slice(2);
if (!out || !work) {
  console.error("usage: make-assets.mjs OUT_DIR WORK_DIR");
  process.exit(2);
}
const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const run = (cmd, args, options = {}) =>
  execFileSync(cmd, args, { stdio: ["ignore", "ignore", "inherit"], ...options });
const dir = (...parts) => {
  const path = join(...parts);
  mkdirSync(path, { recursive: true });
  return path;
};

// --- pychess, unpacked into the work folder ---
function pychess() {
  const root = join(work, "pychess");
  const share = join(root, "usr/share/pychess");
  if (existsSync(join(share, "pieces"))) return share;
  dir(work);
  for (const f of readdirSync(work)) if (f.endsWith(".deb")) rmSync(join(work, f));
  run("apt-get", ["download", "pychess"], { cwd: work });
  const deb = readdirSync(work).find((f) => f.startsWith("pychess_") && f.endsWith(".deb"));
  if (!deb) throw new Error("apt-get download pychess gave no package");
  run("dpkg-deb", ["-x", join(work, deb), root]);
  return share;
}
const share = pychess();

// --- boards ---
const boards = dir(out, "board");

// Vector boards: 8 x 8 unit squares, top-left light, a1 dark.
const vectorBoards = {
  purple: ["#9f90b0", "#7d4a8d"],
  newspaper: ["#dcdcdc", "#c9c9c9"],
  ic: ["#ececec", "#c1c18e"],
  green: ["#ffffdd", "#86a666"],
  gray: ["#e9ecef", "#868e96"],
  brown: ["#f0d9b5", "#b58863"],
  blue: ["#dee3e6", "#8ca2ad"],
};
for (const [name, [light, dark]] of Object.entries(vectorBoards)) {
  const newspaper = name === "newspaper";
  let squares = "";
  for (let y = 0; y < 8; y++)
    for (let x = 0; x < 8; x++) {
      const isDark = (x + y) % 2 === 1;
      if (isDark)
        squares += `<rect x="${x}" y="${y}" width="1" height="1" fill="${newspaper ? "url(#hatch)" : dark}"/>`;
      if (newspaper)
        squares += `<rect x="${x}" y="${y}" width="1" height="1" fill="none" stroke="#939393" stroke-width="0.02"/>`;
    }
  const defs = newspaper
    ? `<defs><pattern id="hatch" width="0.125" height="0.125" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">` +
      `<rect width="0.125" height="0.125" fill="${dark}"/><line x1="0" y1="0" x2="0" y2="0.125" stroke="#939393" stroke-width="0.04"/></pattern></defs>`
    : "";
  writeFileSync(
    join(boards, `${name}.svg`),
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8" shape-rendering="crispEdges">${defs}` +
      `<rect width="8" height="8" fill="${light}"/>${squares}</svg>\n`,
  );
}

// Pictures: pychess's square textures laid out as a board, some recoloured.
const pictures = [
  ["wood4.jpg", "mahogony"],
  ["wood3.jpg", "cherry"],
  ["wood2.jpg", "brazilwood"],
  ["wood.jpg", "wood"],
  ["purple-diag.png", "lapis", "#9b59b6", true],
  ["olive.jpg", "sand", "#8a9a4a"],
  ["pink-pyramid.png", "marble", "#e8a0c0", true],
  ["metal.jpg", "aluminium"],
  ["marble.jpg", "marble"],
  ["maple2.jpg", "sandlewood"],
  ["maple.jpg", "maple", null, false, 800],
  ["leather.jpg", "fritz"],
  ["grey.jpg", "slate"],
  ["horsey.jpg", "lanta"],
  ["green-plastic.png", "aluminium", "#5fa05f"],
  ["blue3.jpg", "lapis"],
  ["canvas2.jpg", "sand"],
  ["blue2.jpg", "slate", "#6a8caf"],
  ["blue-marble.jpg", "marble", "#7fa7d8"],
];
const tiles = dir(work, "tiles");
for (const [file, texture, tint, diagonal, size = 1024] of pictures) {
  const square = size / 8;
  const prepared = {};
  for (const shade of ["l", "d"]) {
    const target = join(tiles, `${file}-${shade}.png`);
    const args = [join(share, "boards", `${texture}_${shade}.png`), "-alpha", "off", "-resize", `${square}x${square}!`];
    if (tint) args.push("-fill", tint, "-colorize", shade === "l" ? "35" : "55");
    if (diagonal)
      args.push(
        "(",
        "+clone",
        "-fill",
        "none",
        "-stroke",
        "#ffffff40",
        "-strokewidth",
        "3",
        "-draw",
        `line 0,0 ${square},${square}`,
        ")",
        "-composite",
      );
    run("convert", [...args, target]);
    prepared[shade] = target;
  }
  // A 2 x 2 pattern (light, dark / dark, light) repeated over the whole board.
  const pattern = join(tiles, `${file}-pattern.png`);
  run("convert", [
    "(",
    prepared.l,
    prepared.d,
    "+append",
    ")",
    "(",
    prepared.d,
    prepared.l,
    "+append",
    ")",
    "-append",
    pattern,
  ]);
  const picture = join(boards, file);
  run("convert", ["-size", `${size}x${size}`, `tile:${pattern}`, "-quality", "85", picture]);
  const thumbnail = join(boards, file.replace(/(\.[a-z]+)$/, ".thumbnail$1"));
  run("convert", [picture, "-resize", "64x64!", "-gravity", "north", "-crop", "64x32+0+0", "+repage", thumbnail]);
}

// --- piece sets ---
const ROLES = ["pawn", "knight", "bishop", "rook", "queen", "king"];
const LETTER = { pawn: "p", knight: "n", bishop: "b", rook: "r", queen: "q", king: "k" };

/** A piece SVG ready to embed: no prologue, and a viewBox so that it scales. */
function cleanSvg(text) {
  let svg = text
    .replace(/<\?xml[^>]*\?>/g, "")
    .replace(/<!DOCTYPE[^>]*>/g, "")
    .replace(/<!--[\s\S]*?-->/g, "")
    .trim();
  const open = svg.match(/<svg\b[^>]*>/)[0];
  let fixed = open;
  if (!/\sxmlns="/.test(fixed)) fixed = fixed.replace("<svg", '<svg xmlns="http://www.w3.org/2000/svg"');
  if (!/viewBox=/.test(fixed)) {
    const w = parseFloat(open.match(/\swidth="([\d.]+)/)?.[1] ?? "45");
    const h = parseFloat(open.match(/\sheight="([\d.]+)/)?.[1] ?? "45");
    fixed = fixed.replace("<svg", `<svg viewBox="0 0 ${w} ${h}"`);
  }
  return svg.replace(open, fixed);
}

function pychessSet(name) {
  const pieces = {};
  for (const color of ["white", "black"])
    for (const role of ROLES)
      pieces[`${role}.${color}`] = cleanSvg(
        readFileSync(join(share, "pieces", name, `${color[0]}${LETTER[role]}.svg`), "utf8"),
      );
  return pieces;
}

function chessgroundSet(sheet) {
  const css = readFileSync(join(ui, "node_modules/chessground/assets", sheet), "utf8");
  const pieces = {};
  for (const m of css.matchAll(
    /piece\.(\w+)\.(white|black)\s*\{\s*background-image:\s*url\('data:image\/svg\+xml;base64,([^']+)'\)/g,
  ))
    pieces[`${m[1]}.${m[2]}`] = Buffer.from(m[3], "base64").toString("utf8");
  return pieces;
}

/** A set of our own made from another: every piece seen through a colour filter. */
function derived(base, filter) {
  const pieces = {};
  for (const [key, svg] of Object.entries(base)) {
    const open = svg.match(/<svg\b[^>]*>/)[0];
    const sized = open.replace(/\s(width|height)="[^"]*"/g, "").replace("<svg", '<svg width="100%" height="100%"');
    const inner = svg.replace(open, sized);
    pieces[key] =
      `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><defs><filter id="f" color-interpolation-filters="sRGB">${filter}</filter></defs>` +
      `<g filter="url(#f)">${inner}</g></svg>`;
  }
  return pieces;
}
const tintFilter = (hex) => {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const row = (c) => `${(0.299 * c).toFixed(3)} ${(0.587 * c).toFixed(3)} ${(0.114 * c).toFixed(3)} 0 0`;
  return `<feColorMatrix type="matrix" values="${row(0.3 + 0.7 * r)} ${row(0.3 + 0.7 * g)} ${row(0.3 + 0.7 * b)} 0 0 0 1 0"/>`;
};

function drawnSet(draw) {
  const pieces = {};
  for (const color of ["white", "black"])
    for (const role of ROLES)
      pieces[`${role}.${color}`] =
        `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">${draw(role, color)}</svg>`;
  return pieces;
}

const disguised = () => {
  const pieces = {};
  for (const color of ["white", "black"])
    for (const role of ROLES)
      pieces[`${role}.${color}`] =
        `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512"><circle cx="256" cy="256" r="170" ` +
        `fill="${color === "white" ? "#fff" : "#000"}" stroke="#000" stroke-width="20"/></svg>`;
  return pieces;
};

const letters = drawnSet((role, color) => {
  const [fill, stroke] = color === "white" ? ["#fff", "#000"] : ["#000", "#fff"];
  const letter = { pawn: "P", knight: "N", bishop: "B", rook: "R", queen: "Q", king: "K" }[role];
  return `<text x="50" y="74" font-family="sans-serif" font-weight="bold" font-size="72" text-anchor="middle" fill="${fill}" stroke="${stroke}" stroke-width="4" paint-order="stroke">${letter}</text>`;
});

const shapes = drawnSet((role, color) => {
  const [fill, stroke] = color === "white" ? ["#fff", "#000"] : ["#222", "#fff"];
  const style = `fill="${fill}" stroke="${stroke}" stroke-width="5" stroke-linejoin="round"`;
  switch (role) {
    case "pawn":
      return `<circle cx="50" cy="55" r="22" ${style}/>`;
    case "knight":
      return `<polygon points="50,18 84,80 16,80" ${style}/>`;
    case "bishop":
      return `<polygon points="50,14 82,50 50,86 18,50" ${style}/>`;
    case "rook":
      return `<rect x="22" y="22" width="56" height="56" ${style}/>`;
    case "queen":
      return `<polygon points="50,10 61,38 90,38 66,56 75,86 50,68 25,86 34,56 10,38 39,38" ${style}/>`;
    default:
      return `<circle cx="50" cy="50" r="36" ${style}/><path d="M50 28v44M28 50h44" stroke="${stroke}" stroke-width="7" fill="none"/>`;
  }
});

// 12 x 12 pixel figures; the cells next to a figure become its outline.
const PIXELS = {
  pawn: [
    "............",
    "............",
    ".....##.....",
    "....####....",
    "....####....",
    ".....##.....",
    "....####....",
    "...######...",
    "...######...",
    "..########..",
    "..########..",
    "............",
  ],
  knight: [
    "............",
    ".....#.#....",
    "....#####...",
    "...#######..",
    "..###.####..",
    "..#######...",
    ".....####...",
    "....#####...",
    "...######...",
    "..########..",
    "..########..",
    "............",
  ],
  bishop: [
    "............",
    ".....##.....",
    "....#.##....",
    "....##.#....",
    "....####....",
    ".....##.....",
    "....####....",
    "....####....",
    "...######...",
    "..########..",
    "..########..",
    "............",
  ],
  rook: [
    "............",
    "..##.##.##..",
    "..########..",
    "...######...",
    "...######...",
    "...######...",
    "...######...",
    "...######...",
    "..########..",
    "..########..",
    "..########..",
    "............",
  ],
  queen: [
    "............",
    ".#...##...#.",
    ".##..##..##.",
    ".###.##.###.",
    ".##########.",
    "..########..",
    "...######...",
    "...######...",
    "..########..",
    "..########..",
    "..########..",
    "............",
  ],
  king: [
    ".....##.....",
    "....####....",
    ".....##.....",
    "...######...",
    "..########..",
    "..########..",
    "...######...",
    "...######...",
    "..########..",
    "..########..",
    "..########..",
    "............",
  ],
};
const pixels = drawnSet((role, color) => {
  const grid = PIXELS[role];
  const body = (x, y) => grid[y]?.[x] === "#";
  const [fill, line] = color === "white" ? ["#f4f4f4", "#111"] : ["#333", "#eee"];
  let rects = "";
  for (let y = 0; y < 12; y++)
    for (let x = 0; x < 12; x++) {
      const edge = !body(x, y) && (body(x - 1, y) || body(x + 1, y) || body(x, y - 1) || body(x, y + 1));
      if (body(x, y) || edge)
        rects += `<rect x="${x * 8 + 2}" y="${y * 8 + 2}" width="8" height="8" fill="${body(x, y) ? fill : line}"/>`;
    }
  return `<g shape-rendering="crispEdges">${rects}</g>`;
});

const pieceSets = {
  alpha: pychessSet("alpha"),
  anarcandy: pychessSet("magnetic"),
  california: pychessSet("chessicons"),
  cardinal: pychessSet("regular"),
  ostrelle: pychessSet("maya"),
  chess7: pychessSet("chessmonk"),
  chessnut: chessgroundSet("chessground.cburnett.css"),
  companion: pychessSet("ada"),
  disguised: disguised(),
  dubrovny: pychessSet("alfonso"),
  fantasy: derived(pychessSet("alpha"), tintFilter("#c8a060")),
  fresca: pychessSet("merida_new"),
  gioco: pychessSet("kilfiger"),
  governor: pychessSet("metaltops"),
  horsey: pychessSet("pirat"),
  icpieces: derived(pychessSet("leipzig"), tintFilter("#7ea6d8")),
  kosal: pychessSet("kosal"),
  leipzig: pychessSet("leipzig"),
  letter: letters,
  libra: derived(pychessSet("kosal"), tintFilter("#8cc08c")),
  maestro: derived(pychessSet("merida"), tintFilter("#e0c060")),
  merida: pychessSet("merida"),
  pirouetti: derived(pychessSet("alpha"), tintFilter("#b090d8")),
  pixel: pixels,
  vantoria: derived(pychessSet("regular"), tintFilter("#d88080")),
  riohacha: derived(pychessSet("maya"), tintFilter("#70c0b8")),
  shapes,
  spatial: derived(
    pychessSet("cburnett"),
    `<feColorMatrix type="saturate" values="0"/><feComponentTransfer><feFuncR type="linear" slope="1.3" intercept="-0.1"/><feFuncG type="linear" slope="1.3" intercept="-0.1"/><feFuncB type="linear" slope="1.3" intercept="-0.1"/></feComponentTransfer>`,
  ),
  staunty: pychessSet("freestaunton"),
  pellucine: derived(
    pychessSet("cburnett"),
    `<feComponentTransfer><feFuncA type="linear" slope="0.6"/></feComponentTransfer>`,
  ),
};
const pieces = dir(out, "pieces");
for (const [key, set] of Object.entries(pieceSets)) {
  const rules = [];
  for (const color of ["white", "black"])
    for (const role of ROLES) {
      const svg = set[`${role}.${color}`];
      if (!svg) throw new Error(`piece set ${key} lacks ${role}.${color}`);
      rules.push(
        `.${role}.${color} {background-image:url('data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}')}`,
      );
    }
  writeFileSync(join(pieces, `${key}.css`), rules.join("\n") + "\n");
}
writeFileSync(join(pieces, "view-pawn-structure.css"), ".bishop, .knight, .rook, .queen, .king { display: none; }\n");

// --- sounds ---
const sounds = dir(out, "sound");
const fromPychess = (file) => ["--file", join(share, "sounds", file)];
// Each entry: a pychess recording, or the arguments of a sox synthesis.
const collections = {
  futuristic: {
    Move: "synth 0.14 sine 900-1800 fade 0 0.14 0.08",
    Capture: "synth 0.22 sine 1800-300 fade 0 0.22 0.1",
    Check: "synth 0.32 sine 1200 sine 1500 tremolo 18 80 fade 0 0.32 0.1",
  },
  lisp: {
    Move: fromPychess("move1.ogg"),
    Capture: fromPychess("capture2.ogg"),
    Check: fromPychess("check1.ogg"),
    Castles: fromPychess("castle.ogg"),
  },
  nes: {
    Move: "synth 0.08 square 660 fade 0 0.08 0.02",
    Capture: "synth 0.16 square 330-165 fade 0 0.16 0.04",
    Check: "synth 0.28 square 880 tremolo 12 90 fade 0 0.28 0.05",
  },
  piano: {
    Move: "synth 0.6 pluck C5 fade 0 0.6 0.4",
    Capture: "synth 0.7 pluck G4 pluck C5 fade 0 0.7 0.5",
    Check: "synth 0.9 pluck E5 pluck G5 pluck C6 fade 0 0.9 0.6",
  },
  robot: {
    Move: "synth 0.12 sawtooth 220 tremolo 40 70 fade 0 0.12 0.04",
    Capture: "synth 0.2 sawtooth 300-120 tremolo 30 80 fade 0 0.2 0.06",
    Check: "synth 0.3 sawtooth 440 sawtooth 445 tremolo 25 90 fade 0 0.3 0.08",
  },
  sfx: {
    Move: "synth 0.07 pinknoise lowpass 2500 fade 0 0.07 0.05",
    Capture: "synth 0.15 whitenoise lowpass 1800 fade 0 0.15 0.12",
    Check: "synth 0.25 pinknoise bandpass 1200 300 tremolo 20 60 fade 0 0.25 0.1",
  },
  standard: { Move: fromPychess("move1.ogg"), Capture: fromPychess("capture1.ogg") },
  woodland: {
    Move: "synth 0.25 pluck A2 lowpass 1200 fade 0 0.25 0.2",
    Capture: "synth 0.3 pluck D2 pluck A2 lowpass 900 fade 0 0.3 0.25",
    Check: "synth 0.45 pluck E3 pluck A3 lowpass 1500 fade 0 0.45 0.3",
  },
};
for (const [key, files] of Object.entries(collections)) {
  const folder = dir(sounds, key);
  for (const [name, source] of Object.entries(files)) {
    const wav = join(work, `${key}-${name}.wav`);
    if (Array.isArray(source)) run("sox", [source[1], "-r", "44100", "-c", "1", wav]);
    else run("sox", ["-n", "-r", "44100", "-c", "1", wav, ...source.split(" "), "vol", "0.7"]);
    run("lame", ["--quiet", "-b", "96", wav, join(folder, `${name}.mp3`)]);
  }
}

// --- icons and pictures: a light pawn on the accent colour ---
const logo = join(work, "logo-512.png");
run("convert", [
  "-size",
  "512x512",
  "xc:none",
  "-fill",
  "#854C1A",
  "-draw",
  "roundrectangle 16,16 495,495 96,96",
  "-fill",
  "#FFF5E6",
  "-draw",
  "circle 256,150 256,208",
  "-draw",
  "polygon 212,220 300,220 346,390 166,390",
  "-draw",
  "roundrectangle 130,380 382,440 24,24",
  logo,
]);
run("convert", [logo, join(out, "tarvenel.png")]);
run("convert", [logo, "-resize", "128x128", join(out, "logo.png")]);
run("convert", [logo, "-resize", "180x180", join(out, "apple-touch-icon.png")]);
run("convert", [logo, "-resize", "32x32", join(out, "favicon-32.png")]);
run("convert", [logo, "-define", "icon:auto-resize=48,32,16", join(out, "favicon.ico")]);
// The mark beside online-service accounts: a light pawn on green, ours.
run("convert", [
  "-size",
  "1100x1100",
  "xc:none",
  "-fill",
  "#6f9c44",
  "-draw",
  "roundrectangle 0,0 1099,1099 160,160",
  "-fill",
  "#ffffff",
  "-draw",
  "circle 550,330 550,450",
  "-draw",
  "polygon 460,470 640,470 740,820 360,820",
  "-draw",
  "roundrectangle 280,800 820,920 40,40",
  join(out, "chesscom.png"),
]);
console.log(`assets written to ${out}`);
