#!/usr/bin/python3
"""Writes the checked-in pictures of boards drawn with held-out piece sets: the recognition
test's screenshots with their list of placements, the benchmark board and the examples under
docs/recognition, whose page shows the FEN the program reads with the model in
resources/models.

    /usr/bin/python3 tools/recognition/fixtures.py --assets ASSETS --work WORK --harness HARNESS
"""

import argparse
import io
import os
import random
import shutil
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boards  # noqa: E402
from evaluate import Harness  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../..")

# name, piece set, board image (None: plain two colours), placement, seen from Black,
# coordinates inside the squares, board side in pixels
SCREENSHOTS = [
    ("start-black-view", "icpieces", "green.svg", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", True, True, 360),
    ("middlegame-crowded", "staunty", "wood2.jpg", "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1", False, False, 400),
    ("middlegame-black-view", "riohacha", "blue-marble.jpg", "r2q1rk1/1b2bppp/p1n1pn2/1p6/3P4/P1NBBN2/1P3PPP/R2Q1RK1", True, True, 420),
    ("endgame-sparse", "california", "blue-marble.jpg", "8/5k2/8/3K4/8/8/6P1/8", False, False, 320),
    ("endgame-rooks", "fantasy", "green.svg", "8/5pk1/6p1/8/1r6/6P1/5PK1/2R5", False, True, 380),
    ("promoted-queens", "icpieces", None, "3Q4/6k1/8/1Q6/8/8/4K3/1qq5", False, False, 360),
    ("promoted-knights", "staunty", "green.svg", "4k3/8/8/8/8/8/2NNN3/4K3", False, False, 340),
    ("game-black-view", "california", "wood2.jpg", "2r2rk1/pp3ppp/2n1b3/q2p4/3P4/P1PB1N2/2Q2PPP/R4RK1", True, True, 440),
    ("rooks-and-minors", "riohacha", None, "2kr3r/ppp2ppp/2n5/2b1p3/4P1b1/2NP1N2/PPP2PPP/R3K2R", False, False, 380),
    ("queen-endgame", "fantasy", "wood2.jpg", "8/8/1p3k2/p4p2/P4P2/1P3K2/4q3/4Q3", False, True, 360),
    # A board picture of the training side whose grain hides some of the squares' corners:
    # the squares must still be found in their place.
    ("textured-board", "icpieces", "horsey.jpg", "r1bq1rk1/pp3ppp/5n2/3p4/5B2/P1pQ3P/4NPP1/R3K2R", False, True, 400),
]
TEXTURED_BOARDS = ["horsey.jpg"]
BENCHMARK = ("staunty", "wood2.jpg", "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R", False, True, 560)
EXAMPLES = ["middlegame-crowded", "middlegame-black-view", "endgame-rooks", "promoted-queens", "game-black-view"]


def render(assets, name, piece_set, board_name, placement, flipped, coordinates, side):
    rng = random.Random(f"fixture-{name}")
    data, fmt, box = boards.screenshot(rng, assets, piece_set, board_name, placement, flipped, coordinates, side)
    if fmt == "png":  # keep the checked-in files small: the palette of a screenshot is small
        image = Image.open(io.BytesIO(data)).convert("RGB")
        buffer = io.BytesIO()
        image.save(buffer, "PNG", optimize=True)
        data = buffer.getvalue()
    return data, "jpg" if fmt == "jpeg" else "png", box


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--harness", required=True, help="tarvenel-harness, which reads the examples")
    args = parser.parse_args()
    assets = boards.Assets(args.assets, os.path.join(args.work, "pictures"))
    for piece_set, board_name, *_ in [spec[1:] for spec in SCREENSHOTS] + [BENCHMARK]:
        assert piece_set in boards.HELD_OUT_PIECE_SETS
        assert board_name in boards.HELD_OUT_BOARDS + TEXTURED_BOARDS + [None]

    fixtures = os.path.join(ROOT, "tests/image_detection/fixtures")
    shutil.rmtree(fixtures, ignore_errors=True)
    os.makedirs(fixtures)
    files = {}
    lines = ["# file below the source root, the placement drawn, the squares' left, top and side in pixels",
             "# (written by tools/recognition/fixtures.py)"]
    for name, *spec in SCREENSHOTS:
        data, ext, (left, top, side) = render(assets, name, *spec)
        files[name] = (f"{name}.{ext}", data, spec)
        open(os.path.join(fixtures, f"{name}.{ext}"), "wb").write(data)
        lines.append(f"tests/image_detection/fixtures/{name}.{ext} {spec[2]} {left} {top} {side}")

    rng = random.Random("benchmark")
    board, _ = boards.draw_board(rng, assets, BENCHMARK[0], BENCHMARK[1], BENCHMARK[2], BENCHMARK[5], BENCHMARK[3],
                                 BENCHMARK[4])
    board.save(os.path.join(ROOT, "resources/models/test_board.jpg"), "JPEG", quality=88)
    lines.append(f"resources/models/test_board.jpg {BENCHMARK[2]} 0 0 {BENCHMARK[5]}")
    open(os.path.join(fixtures, "boards.txt"), "w").write("\n".join(lines) + "\n")

    docs = os.path.join(ROOT, "docs/recognition")
    shutil.rmtree(docs, ignore_errors=True)
    os.makedirs(docs)
    resource_dir = tempfile.mkdtemp(prefix="tarvenel-fixtures-")
    os.makedirs(os.path.join(resource_dir, "resources/models"))
    shutil.copy(os.path.join(ROOT, "resources/models/chess_pieces.onnx"),
                os.path.join(resource_dir, "resources/models/chess_pieces.onnx"))
    harness = Harness(args.harness, resource_dir)
    page = ["# Board recognition: examples", "",
            "Screenshots of boards drawn with piece sets and board images the detector never saw in "
            "training (`tools/recognition/fixtures.py`), with the placement drawn and the one read.", ""]
    for name in EXAMPLES:
        file, data, spec = files[name]
        open(os.path.join(docs, file), "wb").write(data)
        piece_set, board_name, placement, flipped = spec[:4]
        page += [f"## {name}", "", f"![{name}]({file})", "",
                 f"Piece set `{piece_set}`, board `{board_name or 'plain two colours'}`, "
                 f"{'seen from Black' if flipped else 'seen from White'}.", "",
                 f"- drawn: `{placement}`"]
        answer = harness.detect(data)
        read = answer["ok"]["fen"] if "ok" in answer else "error: " + answer["error"]
        verdict = "right" if read == placement else "wrong"
        page.append(f"- read: `{read}` ({verdict}; orientation from {answer.get('ok', {}).get('orientation_source')})")
        page.append("")
    harness.close()
    shutil.rmtree(resource_dir, ignore_errors=True)
    open(os.path.join(docs, "README.md"), "w").write("\n".join(page))


if __name__ == "__main__":
    main()
