#!/usr/bin/python3
"""Measures the shipped detector through the whole recognition pipeline.

    /usr/bin/python3 tools/recognition/evaluate.py --assets ASSETS --work WORK \\
        --harness build/release/src/tarvenel-harness --model resources/models/chess_pieces.onnx

Renders whole screenshots (a board inside a window with a frame, a side panel and text;
PNG or JPEG) of the held-out and the training piece sets (or, with --board-only, the board
alone as localisation should cut it out), sends each to `detect_position`
of tarvenel-harness processes, one per worker, and compares the FEN placement read with the
one drawn. Prints per piece set the squares right and the positions right, as read and
once the user has told the side of each board reported "ambiguous" (the program asks), and
the pipeline's time per board (one core per harness; ONNX Runtime runs on one thread).
"""

import argparse
import io
import json
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boards  # noqa: E402

EVALUATION_SEED = 9_000_000  # far from the training boards' seeds


class Harness:
    def __init__(self, harness, resource_dir):
        # Inside the resource folder, which the main process removes: the pool ends its
        # workers without letting them close their harness.
        self.home = tempfile.mkdtemp(prefix="home-", dir=resource_dir)
        env = dict(os.environ, TARVENEL_RESOURCE_DIR=resource_dir)
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR"):
            env[name] = os.path.join(self.home, name.lower())
        self.process = subprocess.Popen([harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, text=True)
        self.next_id = 0

    def detect(self, image):
        self.next_id += 1
        request = {"id": self.next_id, "cmd": "detect_position", "args": {"imageData": list(image)}}
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the harness ended")
            answer = json.loads(line)
            if answer.get("id") == self.next_id:
                return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


_state = {}


def _init_worker(asset_dir, cache, positions, harness, resource_dir):
    _state["assets"] = boards.Assets(asset_dir, cache)
    _state["positions"] = boards.Positions(positions)
    _state["harness"] = Harness(harness, resource_dir)


def _check(job):
    seed, piece_set, held_out, index, board_only = job
    rng = random.Random(f"{seed}-{piece_set}-{index}")
    assets = _state["assets"]
    _, board_names = assets.split(held_out)
    board_name = None if rng.random() < 0.25 else rng.choice(board_names)
    placement = _state["positions"].pick(rng)
    flipped = rng.random() < 0.25
    if board_only:  # the board as localisation should cut it out: a few pixels of crop error
        board, _ = boards.model_crop(rng, assets, piece_set, board_name, placement, flipped)
        buffer = io.BytesIO()
        board.save(buffer, "PNG", compress_level=1)
        image = buffer.getvalue()
    else:
        image, _, _ = boards.screenshot(rng, assets, piece_set, board_name, placement, flipped)
    started = time.perf_counter()
    answer = _state["harness"].detect(image)
    elapsed = time.perf_counter() - started
    if "ok" not in answer:
        return piece_set, 0, False, False, 0, False, elapsed, answer.get("error"), [], None
    read = boards.parse_placement(answer["ok"]["fen"])
    truth = boards.parse_placement(placement)
    right = sum(read[r][c] == truth[r][c] for r in range(8) for c in range(8))
    turned = [row[::-1] for row in truth[::-1]]
    wrong_side = right < 64 and read == turned
    # A board whose orientation is "ambiguous" is shown to the user, who is asked which side
    # it is seen from: the answer turns it when the program took the wrong side.
    answered = right
    if answer["ok"]["orientation_source"] == "ambiguous" and answer["ok"]["orientation_corrected"] != flipped:
        answered = sum(read[r][c] == turned[r][c] for r in range(8) for c in range(8))
    # A board read turned says nothing about its squares: its confusion is left out.
    pairs = [] if wrong_side else [(truth[r][c], read[r][c]) for r in range(8) for c in range(8)]
    wrong = None
    if answered < 64:
        wrong = (f"{piece_set} #{index} on {board_name or 'plain squares'}, "
                 f"{'from Black' if flipped else 'from White'}, orientation {answer['ok']['orientation_source']}: "
                 f"drew {placement}, read {answer['ok']['fen'].split()[0]}")
    return (piece_set, right, right == 64, wrong_side, answered, answered == 64, answer["ok"]["pipeline_ms"], None,
            pairs, wrong)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--work", required=True, help="the training tool's cache folder")
    parser.add_argument("--harness", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--held-out-boards", type=int, default=500, help="screenshots per held-out piece set")
    parser.add_argument("--training-boards", type=int, default=60, help="screenshots per training piece set")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--seed", type=int, default=EVALUATION_SEED,
                        help="draws the screenshots: another seed, other boards (to check on fresh boards "
                             "what was tuned looking at these)")
    parser.add_argument("--confusion-per-set", action="store_true",
                        help="print the squares' confusion of each held-out set, not only of all of them")
    parser.add_argument("--board-only", action="store_true",
                        help="send the board alone (as localisation should cut it out, stretched to 640 x 640) "
                             "instead of a whole screenshot: tells the detector's errors from localisation's")
    parser.add_argument("--list-wrong", action="store_true",
                        help="print each board read wrong once the side is told: piece set, index, "
                             "board image, side, orientation signal, placement drawn and read")
    args = parser.parse_args()

    resource_dir = tempfile.mkdtemp(prefix="tarvenel-eval-resources-")
    os.makedirs(os.path.join(resource_dir, "resources/models"))
    shutil.copy(args.model, os.path.join(resource_dir, "resources/models/chess_pieces.onnx"))
    cache = os.path.join(args.work, "pictures")
    positions = os.path.join(args.work, "positions.epd")
    assets = boards.Assets(args.assets, cache)
    jobs = []
    for held_out, count in ((True, args.held_out_boards), (False, args.training_boards)):
        for piece_set in assets.split(held_out)[0]:
            jobs += [(args.seed, piece_set, held_out, i, args.board_only) for i in range(count)]
    random.Random(1).shuffle(jobs)  # mixes the sets across workers and time
    held = set(assets.split(True)[0])
    tally = {}
    confusion = {True: {}, False: {}}  # held out or not, or a piece set: (drawn, read) -> squares
    times = []
    errors = 0
    wrong_boards = []
    started = time.time()
    with multiprocessing.get_context("fork").Pool(args.workers, _init_worker,
                                                  (args.assets, cache, positions, args.harness, resource_dir)) as pool:
        for n, (piece_set, right, whole, wrong_side, answered, answered_whole, ms, error, pairs, wrong) in enumerate(
                pool.imap_unordered(_check, jobs, 4)):
            for cells in (confusion[piece_set in held], confusion.setdefault(piece_set, {})):
                for pair in pairs:
                    cells[pair] = cells.get(pair, 0) + 1
            t = tally.setdefault(piece_set, [0, 0, 0, 0, 0, 0])
            for i, value in enumerate((1, right, whole, wrong_side, answered, answered_whole)):
                t[i] += value
            times.append(ms)
            if wrong:
                wrong_boards.append(wrong)
            if error:
                errors += 1
                print(f"error on {piece_set}: {error}", flush=True)
            if (n + 1) % 250 == 0:
                print(f"  {n + 1}/{len(jobs)} boards, {time.time() - started:.0f} s", flush=True)
    wall = time.time() - started
    shutil.rmtree(resource_dir, ignore_errors=True)

    def table(title, names):
        if not names:
            return
        print(f"\n{title}\n\n| piece set | boards | squares right | positions right | read from the wrong side "
              "| squares right, side answered | positions right, side answered |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        sums = [0] * 6
        for name in sorted(names) + ["all"]:
            b, r, w, s, ra, wa = sums if name == "all" else tally[name]
            if name != "all":
                sums = [a + v for a, v in zip(sums, tally[name])]
            print(f"| {name} | {b} | {100 * r / (64 * b):.2f} % | {100 * w / b:.1f} % | {s} "
                  f"| {100 * ra / (64 * b):.2f} % | {100 * wa / b:.1f} % |")

    table("Held-out piece sets (held-out board images)", [s for s in tally if s in held])
    table("Training piece sets (training board images)", [s for s in tally if s not in held])
    def confusion_table(title, cells):
        if not cells:
            return
        letters = "." + boards.CLASS_LETTERS
        print(f"\n{title} (rows drawn, columns read; boards read turned left out)\n")
        print("| drawn | " + " | ".join(letters) + " | right |")
        print("|---|" + "---:|" * (len(letters) + 1))
        for drawn in letters:
            row = [cells.get((drawn, read), 0) for read in letters]
            total = sum(row)
            share = f"{100 * row[letters.index(drawn)] / total:.1f} %" if total else "-"
            print(f"| {drawn} | " + " | ".join(str(v) for v in row) + f" | {share} |")

    confusion_table("Squares of the held-out sets", confusion[True])
    confusion_table("Squares of the training sets", confusion[False])
    if args.confusion_per_set:
        for piece_set in sorted(held & set(tally)):
            confusion_table(f"Squares of {piece_set}", confusion[piece_set])
    if args.list_wrong:
        print("\nBoards read wrong, side told\n")
        for line in sorted(wrong_boards):
            print(line)
    times.sort()
    print(f"\npipeline per board (pipeline_ms, one core each): median {times[len(times) // 2]:.0f} ms, "
          f"mean {sum(times) / len(times):.0f} ms; {len(times)} boards in {wall:.0f} s with {args.workers} workers "
          f"(rendering included); {errors} errors")


if __name__ == "__main__":
    main()
