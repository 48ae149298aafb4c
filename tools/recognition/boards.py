"""Rendered chess boards for training and checking the piece detector.

Boards come from the program's own board images and piece sets (the output folder of
ui/scripts/make-assets.mjs), with what screenshots of chess programs carry: coordinates,
move and check highlights, selected squares, legal-move dots, arrows and circles, frames and
crop error, scaling, JPEG or PNG compression and slight blur.

Every random choice comes from a random.Random seeded by the caller, so a board is fixed by
its seed.
"""

import base64
import io
import math
import os
import random
import re
import subprocess
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

# The detector's class order; index + 1 is the training label (0 is an empty square).
CLASS_LETTERS = "bknpqrBKNPQR"
ROLES = {"pawn": "p", "knight": "n", "bishop": "b", "rook": "r", "queen": "q", "king": "k"}

# Kept out of training: the test sets. Each is a design of its own (no training set is
# the same drawing recoloured), drawn in the tradition of the pieces users meet on other
# programs' and sites' boards. Sets whose pieces cannot be told apart without having seen
# them (companion's Makruk-like urns, dubrovny's blocks, governor's figures on pedestals in
# silver and gold) are trained on: a reader can only learn them.
HELD_OUT_PIECE_SETS = ["california", "fantasy", "icpieces", "riohacha", "staunty"]
HELD_OUT_BOARDS = ["green.svg", "wood2.jpg", "blue-marble.jpg"]
# All twelve pieces of this set are the same disc: nothing tells them apart.
UNREADABLE_PIECE_SETS = ["disguised"]

FONT_FILES = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
]

PIECE_PIXELS = 192  # the size piece pictures are rasterised at, before scaling to a square
SQUARE_PIXELS = 80  # a square of the 640 x 640 model image, as the network reads it

# Fonts of Debian packages that draw the chess symbols of Unicode (U+2654..U+265F), each one
# more training piece set ("font-" + name) when it is installed: a white piece is its outline
# glyph over the black glyph's shape filled white, a black piece the black glyph.
PIECE_FONTS = {
    "dejavu": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",  # fonts-dejavu-core
    "freeserif": "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",  # fonts-freefont-ttf
    "symbola": "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",  # fonts-symbola
    "noto": "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",  # fonts-noto-core
}
FONT_ROLES = "kqrbnp"  # the order of the symbols from U+2654


def rsvg(svg_bytes, width, height):
    """An RGBA picture of an SVG document, drawn by librsvg (rsvg-convert)."""
    with tempfile.NamedTemporaryFile(suffix=".svg") as f:
        f.write(svg_bytes)
        f.flush()
        png = subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), f.name],
                             check=True, capture_output=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGBA")


class Assets:
    """Piece pictures and board images, rasterised once into a cache folder."""

    def __init__(self, asset_dir, cache_dir):
        self.piece_sets = {}
        self.boards = {}
        os.makedirs(cache_dir, exist_ok=True)
        pieces_dir = os.path.join(asset_dir, "pieces")
        for css in sorted(os.listdir(pieces_dir)):
            name = css[:-4]
            if not css.endswith(".css") or name.startswith("view-") or name in UNREADABLE_PIECE_SETS:
                continue
            self.piece_sets[name] = self._piece_set(os.path.join(pieces_dir, css), os.path.join(cache_dir, name))
        for name, path in PIECE_FONTS.items():
            if os.path.exists(path):
                self.piece_sets["font-" + name] = self._font_set(path, os.path.join(cache_dir, "font-" + name))
        board_dir = os.path.join(asset_dir, "board")
        for file in sorted(os.listdir(board_dir)):
            if ".thumbnail." in file:
                continue
            cached = os.path.join(cache_dir, "board-" + file + ".png")
            if not os.path.exists(cached):
                path = os.path.join(board_dir, file)
                if file.endswith(".svg"):
                    picture = rsvg(open(path, "rb").read(), 1024, 1024).convert("RGB")
                else:
                    picture = Image.open(path).convert("RGB").resize((1024, 1024), Image.LANCZOS)
                picture.save(cached)
            self.boards[file] = Image.open(cached).convert("RGB")

    @staticmethod
    def _piece_set(css_path, cache):
        os.makedirs(cache, exist_ok=True)
        pieces = {}
        text = open(css_path).read()
        for role, colour, data in re.findall(r"\.(\w+)\.(white|black)\s*\{background-image:url\('data:image/svg\+xml;base64,([^']+)'\)", text):
            letter = ROLES[role].upper() if colour == "white" else ROLES[role]
            cached = os.path.join(cache, f"{colour}-{role}.png")
            if not os.path.exists(cached):
                rsvg(base64.b64decode(data), PIECE_PIXELS, PIECE_PIXELS).save(cached)
            pieces[letter] = Image.open(cached).convert("RGBA")
        if len(pieces) != 12:
            raise ValueError(f"{css_path}: {len(pieces)} pieces, expected 12")
        return pieces

    @staticmethod
    def _font_set(font_path, cache):
        os.makedirs(cache, exist_ok=True)
        font = ImageFont.truetype(font_path, 2 * PIECE_PIXELS)
        pieces = {}
        for index, role in enumerate(FONT_ROLES):
            for colour in ("white", "black"):
                letter = role.upper() if colour == "white" else role
                cached = os.path.join(cache, f"{colour}-{role}.png")
                if not os.path.exists(cached):
                    canvas = Image.new("RGBA", (4 * PIECE_PIXELS, 4 * PIECE_PIXELS), (0, 0, 0, 0))
                    draw = ImageDraw.Draw(canvas)
                    centre = (2 * PIECE_PIXELS, 2 * PIECE_PIXELS)
                    solid, outline = chr(0x265A + index), chr(0x2654 + index)
                    if colour == "white":
                        draw.text(centre, solid, font=font, fill=(255, 255, 255, 255), anchor="mm")
                        draw.text(centre, outline, font=font, fill=(0, 0, 0, 255), anchor="mm")
                    else:
                        draw.text(centre, solid, font=font, fill=(0, 0, 0, 255), anchor="mm")
                    glyph = canvas.crop(canvas.getbbox())
                    scale = 0.92 * PIECE_PIXELS / max(glyph.size)
                    glyph = glyph.resize((max(1, round(glyph.width * scale)), max(1, round(glyph.height * scale))),
                                         Image.LANCZOS)
                    picture = Image.new("RGBA", (PIECE_PIXELS, PIECE_PIXELS), (0, 0, 0, 0))
                    picture.paste(glyph, ((PIECE_PIXELS - glyph.width) // 2, (PIECE_PIXELS - glyph.height) // 2))
                    picture.save(cached)
                pieces[letter] = Image.open(cached).convert("RGBA")
        return pieces

    def split(self, held_out):
        """The piece sets and board images of the test (held_out) or the training side."""
        sets = [s for s in self.piece_sets if (s in HELD_OUT_PIECE_SETS) == held_out]
        boards = [b for b in self.boards if (b in HELD_OUT_BOARDS) == held_out]
        return sets, boards


# ---------------------------------------------------------------- positions

def parse_placement(placement):
    """An 8 x 8 list of letters or '.', row 0 being rank 8."""
    grid = []
    for rank in placement.split("/"):
        row = []
        for c in rank:
            row.extend("." * int(c) if c.isdigit() else c)
        grid.append(row)
    return grid


def placement_of(grid):
    ranks = []
    for row in grid:
        text, run = "", 0
        for c in row:
            if c == ".":
                run += 1
                continue
            if run:
                text += str(run)
                run = 0
            text += c
        ranks.append(text + (str(run) if run else ""))
    return "/".join(ranks)


def attacked(grid, row, col, by_white):
    """Whether the square is attacked by a piece of the given colour."""
    def at(r, c):
        return grid[r][c] if 0 <= r < 8 and 0 <= c < 8 else None

    pawn_row = row + 1 if by_white else row - 1
    for dc in (-1, 1):
        if at(pawn_row, col + dc) == ("P" if by_white else "p"):
            return True
    own = str.upper if by_white else str.lower
    for dr, dc in ((1, 2), (2, 1), (-1, 2), (-2, 1), (1, -2), (2, -1), (-1, -2), (-2, -1)):
        if at(row + dr, col + dc) == own("n"):
            return True
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            if (dr or dc) and at(row + dr, col + dc) == own("k"):
                return True
    for dirs, sliders in ((((1, 0), (-1, 0), (0, 1), (0, -1)), "rq"), (((1, 1), (1, -1), (-1, 1), (-1, -1)), "bq")):
        for dr, dc in dirs:
            r, c = row + dr, col + dc
            while 0 <= r < 8 and 0 <= c < 8:
                piece = grid[r][c]
                if piece != ".":
                    if piece in own(sliders):
                        return True
                    break
                r, c = r + dr, c + dc
    return False


def random_position(rng):
    """A legal placement (no side in check, no pawn on a back rank) with random material:
    promoted pieces beyond the starting sets, lone kings, crowded and bare boards."""
    while True:
        grid = [["."] * 8 for _ in range(8)]

        def free_square(pawn=False):
            while True:
                r, c = rng.randrange(1, 7) if pawn else rng.randrange(8), rng.randrange(8)
                if grid[r][c] == ".":
                    return r, c

        kings = [free_square(), free_square()]
        if kings[0] == kings[1] or max(abs(kings[0][0] - kings[1][0]), abs(kings[0][1] - kings[1][1])) <= 1:
            continue
        grid[kings[0][0]][kings[0][1]] = "K"
        grid[kings[1][0]][kings[1][1]] = "k"
        crowd = rng.choice([0.15, 0.4, 0.7, 1.0])
        for white in (True, False):
            pawns = rng.randint(0, round(8 * crowd))
            promoted = rng.randint(1, 8 - pawns) if pawns < 8 and rng.random() < 0.35 else 0
            pieces = []
            for role, most in (("q", 1), ("r", 2), ("b", 2), ("n", 2)):
                pieces += [role] * rng.randint(0, round(most * crowd + 0.3))
            pieces += [rng.choice("qrbn") for _ in range(promoted)]
            for role in pieces[:15 - pawns]:
                r, c = free_square()
                grid[r][c] = role.upper() if white else role
            for _ in range(pawns):
                r, c = free_square(pawn=True)
                grid[r][c] = "P" if white else "p"
        (kr, kc), (qr, qc) = kings
        if not attacked(grid, kr, kc, False) and not attacked(grid, qr, qc, True):
            return placement_of(grid)


class Positions:
    """Placements of real games (pgn-extract's EPD output of the self-play games) mixed with
    random legal ones."""

    def __init__(self, epd_path):
        with open(epd_path) as f:
            self.games = [line.split()[0] for line in f if line.strip()]

    def pick(self, rng):
        if rng.random() < 0.6:
            return self.games[rng.randrange(len(self.games))]
        return random_position(rng)


# ---------------------------------------------------------------- drawing

def _colour(rng, lo=0, hi=255):
    return tuple(rng.randint(lo, hi) for _ in range(3))


def _font(rng, size):
    return ImageFont.truetype(rng.choice(FONT_FILES), max(6, int(size)))


def _plain_board(rng, side):
    light = _colour(rng, 150, 255)
    dark = tuple(max(0, v - rng.randint(40, 130)) for v in _colour(rng, 110, 230))
    board = Image.new("RGB", (8, 8), light)
    for r in range(8):
        for c in range(8):
            if (r + c) % 2:
                board.putpixel((c, r), dark)
    return board.resize((side, side), Image.NEAREST), light, dark


def _edges(side):
    return [round(i * side / 8) for i in range(9)]


def draw_board(rng, assets, piece_set, board_name, placement, side, flipped, coordinates=None):
    """The board alone, `side` pixels square, as a program shows it, and the grid of
    letters as shown (turned when seen from Black). `coordinates`: draw them inside the
    squares (True), never (False) or at random (None)."""
    if board_name is None:
        board, light, dark = _plain_board(rng, side)
    else:
        board = assets.boards[board_name].resize((side, side), Image.BILINEAR)
        light, dark = board.getpixel((side // 16, side // 16)), board.getpixel((side // 16 + side // 8, side // 16))
    grid = parse_placement(placement)
    if flipped:
        grid = [row[::-1] for row in grid[::-1]]
    edges = _edges(side)
    cell = side / 8
    overlay = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    paint = ImageDraw.Draw(overlay)

    def box(r, c, inset=0.0):
        return (edges[c] + inset * cell, edges[r] + inset * cell, edges[c + 1] - inset * cell, edges[r + 1] - inset * cell)

    # Last move, selected square and check, under the pieces.
    if rng.random() < 0.6:
        tint = rng.choice([(255, 255, 0), (155, 199, 0), (100, 160, 255), (255, 170, 60), (120, 200, 180)])
        alpha = rng.randint(70, 150)
        for _ in range(2):
            paint.rectangle(box(rng.randrange(8), rng.randrange(8)), fill=tint + (alpha,))
    if rng.random() < 0.15:
        paint.rectangle(box(rng.randrange(8), rng.randrange(8)), fill=(20, 85, 30, 110))
    if rng.random() < 0.15:
        king = rng.choice("Kk")
        for r in range(8):
            for c in range(8):
                if grid[r][c] == king:
                    x0, y0, x1, y1 = box(r, c)
                    for k in range(6, 0, -1):
                        inset = (6 - k) * cell / 14
                        paint.ellipse((x0 + inset, y0 + inset, x1 - inset, y1 - inset),
                                      fill=(255, 0, 0, 40 + 20 * (6 - k)))
    board = Image.alpha_composite(board.convert("RGBA"), overlay) if overlay.getbbox() else board.convert("RGBA")

    # Coordinates inside the squares (the board's own colours, swapped).
    if rng.random() < 0.5 if coordinates is None else coordinates:
        font = _font(rng, cell * rng.uniform(0.16, 0.26))
        paint = ImageDraw.Draw(board)
        files = "abcdefgh" if not flipped else "hgfedcba"
        ranks = "87654321" if not flipped else "12345678"
        for i in range(8):
            paint.text((edges[0] + cell * 0.05, edges[i] + cell * 0.04), ranks[i], font=font,
                       fill=light if i % 2 else dark)
            paint.text((edges[i + 1] - cell * 0.05, edges[8] - cell * 0.04), files[i], font=font,
                       fill=dark if i % 2 else light, anchor="rb")

    # Pieces.
    scale = rng.uniform(0.82, 1.0)
    size = max(4, round(cell * scale))
    pictures = assets.piece_sets[piece_set]
    resized = {}
    jitter = rng.uniform(0, 0.03) * cell
    for r in range(8):
        for c in range(8):
            letter = grid[r][c]
            if letter == ".":
                continue
            if letter not in resized:
                resized[letter] = pictures[letter].resize((size, size), Image.LANCZOS)
            x = round(edges[c] + (cell - size) / 2 + rng.uniform(-jitter, jitter))
            y = round(edges[r] + (cell - size) / 2 + rng.uniform(-jitter, jitter))
            board.alpha_composite(resized[letter], (x, y))

    # Legal-move dots and capture rings, arrows and circles, over the pieces.
    overlay = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    paint = ImageDraw.Draw(overlay)
    if rng.random() < 0.3:
        tint = rng.choice([(20, 85, 30, 90), (0, 0, 0, 60), (80, 80, 80, 110)])
        for _ in range(rng.randint(1, 10)):
            r, c = rng.randrange(8), rng.randrange(8)
            x0, y0, x1, y1 = box(r, c)
            if grid[r][c] == ".":
                radius = cell * rng.uniform(0.1, 0.17)
                mx, my = (x0 + x1) / 2, (y0 + y1) / 2
                paint.ellipse((mx - radius, my - radius, mx + radius, my + radius), fill=tint)
            else:
                paint.ellipse(box(r, c, 0.02), outline=tint, width=max(2, round(cell * 0.08)))
    if rng.random() < 0.3:
        for _ in range(rng.randint(1, 3)):
            tint = rng.choice([(21, 120, 27), (136, 32, 32), (0, 48, 136), (230, 143, 0)]) + (rng.randint(110, 200),)
            (r0, c0), (r1, c1) = (rng.randrange(8), rng.randrange(8)), (rng.randrange(8), rng.randrange(8))
            if (r0, c0) == (r1, c1) or rng.random() < 0.3:
                paint.ellipse(box(r0, c0, 0.04), outline=tint, width=max(2, round(cell * 0.07)))
                continue
            a = ((edges[c0] + edges[c0 + 1]) / 2, (edges[r0] + edges[r0 + 1]) / 2)
            b = ((edges[c1] + edges[c1 + 1]) / 2, (edges[r1] + edges[r1 + 1]) / 2)
            angle = math.atan2(b[1] - a[1], b[0] - a[0])
            head = cell * 0.35
            tip = (b[0] - math.cos(angle) * cell * 0.2, b[1] - math.sin(angle) * cell * 0.2)
            base = (tip[0] - math.cos(angle) * head, tip[1] - math.sin(angle) * head)
            paint.line([a, base], fill=tint, width=max(2, round(cell * 0.16)))
            spread = head * 0.6
            paint.polygon([tip, (base[0] + math.sin(angle) * spread, base[1] - math.cos(angle) * spread),
                           (base[0] - math.sin(angle) * spread, base[1] + math.cos(angle) * spread)], fill=tint)
    if overlay.getbbox():
        board = Image.alpha_composite(board, overlay)
    board = board.convert("RGB")
    return board, grid


def _margin_coordinates(rng, canvas, left, top, side, flipped, colour):
    """File letters below and rank digits left of the board, outside its squares."""
    paint = ImageDraw.Draw(canvas)
    cell = side / 8
    font = _font(rng, cell * rng.uniform(0.18, 0.28))
    files = "abcdefgh" if not flipped else "hgfedcba"
    ranks = "87654321" if not flipped else "12345678"
    gap = cell * 0.08
    for i in range(8):
        paint.text((left + (i + 0.5) * cell, top + side + gap), files[i], font=font, fill=colour, anchor="mt")
        paint.text((left - gap, top + (i + 0.5) * cell), ranks[i], font=font, fill=colour, anchor="rm")


def compress(rng, image, jpeg_share=0.5):
    """A PNG or JPEG round trip and slight blur, as a screenshot goes through."""
    if rng.random() < 0.3:
        image = image.filter(ImageFilter.GaussianBlur(rng.uniform(0.3, 1.0)))
    buffer = io.BytesIO()
    if rng.random() < jpeg_share:
        image.save(buffer, "JPEG", quality=rng.randint(55, 95))
    else:
        image.save(buffer, "PNG", compress_level=1)
    return buffer.getvalue()


def model_crop(rng, assets, piece_set, board_name, placement, flipped=None):
    """What the detector sees after board localisation: a board of 200..1200 pixels with a
    few pixels of frame or crop error, compressed and stretched to 640 x 640 (bilinear).
    Returns the RGB image and the 8 x 8 grid of letters as shown."""
    if flipped is None:
        flipped = rng.random() < 0.3
    side = round(math.exp(rng.uniform(math.log(200), math.log(1200))))
    board, grid = draw_board(rng, assets, piece_set, board_name, placement, side, flipped)
    pad = side // 10
    frame = _colour(rng, 0, 255) if rng.random() < 0.7 else (rng.randint(20, 60),) * 3
    canvas = Image.new("RGB", (side + 2 * pad, side + 2 * pad), frame)
    canvas.paste(board, (pad, pad))
    if rng.random() < 0.25:
        _margin_coordinates(rng, canvas, pad, pad, side, flipped, _colour(rng))
    error = side * 0.012
    crop = [pad + rng.uniform(-error, error) for _ in range(2)]
    crop += [pad + side + rng.uniform(-error, error) for _ in range(2)]
    image = canvas.crop((round(crop[0]), round(crop[1]), round(crop[2]), round(crop[3])))
    image = Image.open(io.BytesIO(compress(rng, image))).convert("RGB")
    return image.resize((640, 640), Image.BILINEAR), grid


def screenshot(rng, assets, piece_set, board_name, placement, flipped, coordinates=None, side=None):
    """A whole window: the board inside a frame, with a side panel of text and a title bar
    around it. Returns the encoded image (PNG or JPEG), its format and where the board's
    squares are: (left, top, side) in pixels."""
    side = side or rng.randint(280, 900)
    board, _ = draw_board(rng, assets, piece_set, board_name, placement, side, flipped, coordinates)
    background = _colour(rng, 20, 70) if rng.random() < 0.5 else _colour(rng, 200, 250)
    ink = (230, 230, 230) if sum(background) < 384 else (30, 30, 30)
    frame_width = rng.randint(0, max(1, side // 40))
    margin = rng.randint(side // 12, side // 5)
    panel = rng.randint(side // 3, side)
    width, height = margin * 2 + side + panel, margin * 2 + side + rng.randint(20, 60)
    canvas = Image.new("RGB", (width, height), background)
    paint = ImageDraw.Draw(canvas)
    title = rng.randint(20, 60)
    paint.rectangle((0, 0, width, title - 4), fill=tuple(max(0, v - 25) for v in background))
    paint.text((10, 6), "Game 12 - analysis", font=_font(rng, 14), fill=ink)
    left, top = margin, title + margin // 2
    if frame_width:
        paint.rectangle((left - frame_width, top - frame_width, left + side + frame_width - 1, top + side + frame_width - 1),
                        fill=_colour(rng, 60, 140))
    canvas.paste(board, (left, top))
    if rng.random() < 0.4:
        _margin_coordinates(rng, canvas, left, top, side, flipped, ink)
    font = _font(rng, rng.randint(12, 18))
    x = left + side + margin // 2
    moves = ["1. e4 e5", "2. Nf3 Nc6", "3. Bb5 a6", "4. Ba4 Nf6", "5. O-O Be7", "6. Re1 b5", "+0.34  depth 22"]
    for i, line in enumerate(moves):
        paint.text((x, top + 10 + i * (font.size + 8)), line, font=font, fill=ink)
    jpeg = rng.random() < 0.5
    buffer = io.BytesIO()
    if jpeg:
        canvas.save(buffer, "JPEG", quality=rng.randint(75, 95))
    else:
        canvas.save(buffer, "PNG")
    return buffer.getvalue(), "jpeg" if jpeg else "png", (left, top, side)


def patches(image):
    """The 64 squares of a 640 x 640 model image as the network reads them; uint8,
    [64, 3, SQUARE_PIXELS, SQUARE_PIXELS], row-major from the top-left square."""
    a = np.asarray(image, dtype=np.uint8).reshape(8, SQUARE_PIXELS, 8, SQUARE_PIXELS, 3)
    return np.ascontiguousarray(a.transpose(0, 2, 4, 1, 3).reshape(64, 3, SQUARE_PIXELS, SQUARE_PIXELS))


def labels(grid):
    return np.array([0 if p == "." else CLASS_LETTERS.index(p) + 1 for row in grid for p in row], dtype=np.int64)
