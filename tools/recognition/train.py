#!/usr/bin/python3
"""Trains the piece detector on rendered boards and exports it to ONNX.

    /usr/bin/python3 tools/recognition/train.py --assets ASSETS --work WORK --out resources/models/chess_pieces.onnx

ASSETS is the output folder of `node ui/scripts/make-assets.mjs ASSETS TMP`. WORK caches the
rasterised pictures, the positions of the self-play games and the rendered training data.

The network reads each of the 64 squares of the 640 x 640 board image on its own (averaged
down to 40 x 40 pixels) and tells empty from the twelve pieces; the exported graph emits one
box per square, centred on it and one square in size, with the twelve piece probabilities,
so an empty square scores low on all of them. Needs Debian's python3-torch, python3-onnx,
librsvg2-bin, pgn-extract and zstd.
"""

import argparse
import multiprocessing
import os
import random
import subprocess
import sys
import time

import numpy as np
import torch
from torch import nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boards  # noqa: E402

GAMES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../shared/data/selfplay-11200.pgn.zst")
EMPTY_KEPT = 0.35  # share of empty squares kept for training: most squares are empty


def positions_file(work, games):
    path = os.path.join(work, "positions.epd")
    if not os.path.exists(path):
        print(f"extracting positions from {games}", flush=True)
        text = subprocess.run(f"zstd -dc '{games}' | /usr/games/pgn-extract -Wepd -s", shell=True, check=True,
                              capture_output=True, text=True).stdout
        unique = sorted({line.split()[0] for line in text.splitlines() if line.strip()})
        with open(path + ".part", "w") as f:
            f.write("\n".join(unique) + "\n")
        os.replace(path + ".part", path)
    return path


_assets = _positions = None


def _init_worker(asset_dir, cache, positions):
    global _assets, _positions
    _assets = boards.Assets(asset_dir, cache)
    _positions = boards.Positions(positions)


def board_seed(seed, split, index):
    return (seed * 1_000_003 + index) * 2 + (split == "test")


def _render(job):
    """One board's kept squares (uint8 patches) and labels."""
    seed, split, index, keep_empty = job
    rng = random.Random(board_seed(seed, split, index))
    sets, board_names = _assets.split(split == "test")
    board_name = None if rng.random() < 0.25 else rng.choice(board_names)
    image, grid = boards.model_crop(rng, _assets, rng.choice(sets), board_name, _positions.pick(rng))
    x, y = boards.patches(image), boards.labels(grid)
    if keep_empty < 1:
        keep = (y > 0) | (np.array([rng.random() for _ in range(64)]) < keep_empty)
        x, y = x[keep], y[keep]
    return x, y


def dataset(pool, seed, split, count, keep_empty, cache_path):
    if os.path.exists(cache_path):
        data = np.load(cache_path)
        return data["x"], data["y"]
    started = time.time()
    xs, ys = [], []
    jobs = [(seed, split, i, keep_empty) for i in range(count)]
    for i, (x, y) in enumerate(pool.imap(_render, jobs, chunksize=8)):
        xs.append(x)
        ys.append(y)
        if (i + 1) % 500 == 0:
            print(f"  {split}: {i + 1}/{count} boards, {time.time() - started:.0f} s", flush=True)
    x, y = np.concatenate(xs), np.concatenate(ys)
    np.savez(cache_path, x=x, y=y)
    return x, y


class SquareNet(nn.Module):
    """Classifies one 40 x 40 square: empty or one of the twelve pieces."""

    def __init__(self):
        super().__init__()

        def block(cin, cout):
            return [nn.Conv2d(cin, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]

        self.features = nn.Sequential(
            nn.Conv2d(3, 16, 4, stride=2, padding=1, bias=False), nn.BatchNorm2d(16), nn.ReLU(inplace=True),  # 20
            nn.Conv2d(16, 32, 3, stride=2, padding=1, bias=False), nn.BatchNorm2d(32), nn.ReLU(inplace=True),  # 10
            *block(32, 48), nn.MaxPool2d(2),  # 5
            *block(48, 96),
            nn.AdaptiveAvgPool2d(1), nn.Flatten(),
        )
        self.classify = nn.Linear(96, 13)

    def forward(self, x):
        return self.classify(self.features(x))


class Detector(nn.Module):
    """The exported contract: [1, 3, 640, 640] RGB / 255 in, [1, 16, 64] out: per square its
    centre, size (80 x 80) and the probabilities of b k n p q r B K N P Q R."""

    def __init__(self, squares):
        super().__init__()
        self.squares = squares
        centres = torch.arange(8, dtype=torch.float32) * 80 + 40
        cy, cx = torch.meshgrid(centres, centres, indexing="ij")
        boxes = torch.stack([cx.reshape(-1), cy.reshape(-1), torch.full((64,), 80.0), torch.full((64,), 80.0)])
        self.register_buffer("boxes", boxes.unsqueeze(0))
        self.pool = nn.AvgPool2d(2)

    def forward(self, image):
        x = self.pool(image * 255.0)                       # [1, 3, 320, 320], 0..255 as in training
        x = x.reshape(3, 8, 40, 8, 40).permute(1, 3, 0, 2, 4).reshape(64, 3, 40, 40)
        scores = torch.softmax(self.squares(normalise(x)), dim=1)[:, 1:]   # [64, 12]
        return torch.cat([self.boxes, scores.t().unsqueeze(0)], dim=1)


def normalise(x):
    return (x - 128.0) / 64.0


def evaluate(net, x, y, batch=1024):
    net.eval()
    wrong = 0
    with torch.no_grad():
        for i in range(0, len(x), batch):
            logits = net(normalise(torch.from_numpy(x[i:i + batch]).float()))
            wrong += int((logits.argmax(1) != torch.from_numpy(y[i:i + batch])).sum())
    return 1 - wrong / len(x)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--assets", required=True, help="output folder of ui/scripts/make-assets.mjs")
    parser.add_argument("--work", required=True, help="cache folder")
    parser.add_argument("--out", required=True, help="the ONNX file to write")
    parser.add_argument("--games", default=GAMES, help="PGN (zstd) whose positions are drawn")
    parser.add_argument("--boards", type=int, default=4000, help="training boards")
    parser.add_argument("--epochs", type=int, default=2)
    parser.add_argument("--steps", type=int, help="stop after this many batches of 256 (default: all epochs)")
    parser.add_argument("--seed", type=int, default=27)
    parser.add_argument("--threads", type=int, default=4, help="torch threads and renderer processes")
    args = parser.parse_args()

    started = time.time()
    os.makedirs(args.work, exist_ok=True)
    random.seed(args.seed)
    np.random.seed(args.seed)
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    cache = os.path.join(args.work, "pictures")
    positions = positions_file(args.work, args.games)
    boards.Assets(args.assets, cache)  # rasterise once before the workers start
    with multiprocessing.get_context("fork").Pool(args.threads, _init_worker, (args.assets, cache, positions)) as pool:
        x, y = dataset(pool, args.seed, "train", args.boards, EMPTY_KEPT,
                       os.path.join(args.work, f"train-{args.seed}-{args.boards}.npz"))
        vx, vy = dataset(pool, args.seed, "test", 100, 1.0, os.path.join(args.work, f"test-{args.seed}-100.npz"))
    rendered = time.time()
    print(f"data: {len(x)} training squares, {len(vx)} held-out squares, {rendered - started:.0f} s", flush=True)

    net = SquareNet().to(memory_format=torch.channels_last)  # about twice as fast on the CPU
    batch = 256
    steps = args.steps or args.epochs * (len(x) // batch)
    optimiser = torch.optim.AdamW(net.parameters(), lr=3e-3, weight_decay=1e-4)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=3e-3, total_steps=steps, pct_start=0.15)
    loss_of = nn.CrossEntropyLoss()
    order = np.random.default_rng(args.seed)
    done = 0
    for epoch in range(args.epochs):
        net.train()
        permutation = order.permutation(len(x))
        total = 0.0
        for step in range(min(len(x) // batch, steps - done)):
            index = np.sort(permutation[step * batch:(step + 1) * batch])
            xb = torch.from_numpy(x[index]).float()
            flip = torch.from_numpy(order.random(len(index)) < 0.5)
            xb[flip] = xb[flip].flip(3)  # mirrored pieces are the same pieces
            xb = xb * torch.from_numpy(order.uniform(0.8, 1.2, (len(index), 1, 1, 1))).float() + \
                torch.from_numpy(order.uniform(-20, 20, (len(index), 3, 1, 1))).float()
            xb = normalise(xb).contiguous(memory_format=torch.channels_last)
            loss = loss_of(net(xb), torch.from_numpy(y[index]))
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            schedule.step()
            total += float(loss)
            done += 1
            if done % 50 == 0:
                print(f"  step {done}/{steps}: loss {float(loss):.4f}, {time.time() - started:.0f} s", flush=True)
        accuracy = evaluate(net, vx, vy)
        print(f"epoch {epoch + 1}/{args.epochs}: loss {total / max(1, step + 1):.4f}, held-out squares "
              f"{100 * accuracy:.2f} %, {time.time() - started:.0f} s", flush=True)
        if done == steps:
            break

    net = net.to(memory_format=torch.contiguous_format).eval()
    detector = Detector(net).eval()
    example = torch.rand(1, 3, 640, 640)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    torch.onnx.export(detector, example, args.out, input_names=["images"], output_names=["output0"], opset_version=13,
                      do_constant_folding=True)
    import onnx
    onnx.checker.check_model(onnx.load(args.out))
    print(f"wrote {args.out} ({os.path.getsize(args.out) / 1e6:.2f} MB); rendering {rendered - started:.0f} s, "
          f"training {time.time() - rendered:.0f} s, total {time.time() - started:.0f} s", flush=True)


if __name__ == "__main__":
    main()
