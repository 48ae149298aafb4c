#!/usr/bin/python3
"""Trains the piece detector on rendered boards and exports it to ONNX.

    /usr/bin/python3 tools/recognition/train.py --assets ASSETS --work WORK --out resources/models/chess_pieces.onnx

ASSETS is the output folder of `node ui/scripts/make-assets.mjs ASSETS TMP`. WORK caches the
rasterised pictures, the positions of the self-play games and the rendered training data.

The network reads each of the 64 squares of the 640 x 640 board image on its own (80 x 80
pixels, its first layer a stride-4 convolution) and tells empty from the twelve pieces; the
exported graph emits one box per square, centred on it and one square in size, with the
twelve piece probabilities, so an empty square scores low on all of them. With --members N,
N networks are trained, each on boards of its own seed (--seed, --seed + 1, ...), and the
graph gives the mean of their probabilities; each network reads every square and its
mirror image. Needs Debian's python3-torch, python3-onnx,
librsvg2-bin, pgn-extract and zstd.
"""

import argparse
import copy
import hashlib
import multiprocessing
import os
import random
import subprocess
import sys
import time

import numpy as np

# Threads that wait for work sleep instead of spinning: on a busy machine, spinning threads
# burn the time slices their siblings need, and a step takes twenty times longer.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
import torch  # noqa: E402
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
        if not unique:  # zstd's failure (a missing file) ends the pipe without an error
            raise SystemExit(f"no positions in {games}")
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
    """Classifies one 80 x 80 square: empty or one of the twelve pieces."""

    def __init__(self):
        super().__init__()

        def block(cin, cout):
            return [nn.Conv2d(cin, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]

        self.features = nn.Sequential(
            nn.Conv2d(3, 24, 8, stride=4, padding=2, bias=False), nn.BatchNorm2d(24), nn.ReLU(inplace=True),  # 20
            nn.Conv2d(24, 48, 3, stride=2, padding=1, bias=False), nn.BatchNorm2d(48), nn.ReLU(inplace=True),  # 10
            *block(48, 96),
            *block(96, 96), nn.MaxPool2d(2),  # 5
            *block(96, 160),
            *block(160, 192),
            nn.AdaptiveAvgPool2d(1), nn.Flatten(), nn.Dropout(0.2),
        )
        self.classify = nn.Linear(192, 13)

    def forward(self, x):
        return self.classify(self.features(x))


class Detector(nn.Module):
    """The exported contract: [1, 3, 640, 640] RGB / 255 in, [1, 16, 64] out: per square its
    centre, size (80 x 80) and the probabilities of b k n p q r B K N P Q R, the mean of
    the member networks' probabilities over the square and its mirror image (training
    mirrors half the squares, so both read alike; their mean is steadier than either)."""

    def __init__(self, members):
        super().__init__()
        self.members = nn.ModuleList(members)
        centres = torch.arange(8, dtype=torch.float32) * 80 + 40
        cy, cx = torch.meshgrid(centres, centres, indexing="ij")
        boxes = torch.stack([cx.reshape(-1), cy.reshape(-1), torch.full((64,), 80.0), torch.full((64,), 80.0)])
        self.register_buffer("boxes", boxes.unsqueeze(0))

    def forward(self, image):
        x = image * 255.0                                  # 0..255 as in training
        side = boards.SQUARE_PIXELS
        x = normalise(x.reshape(3, 8, side, 8, side).permute(1, 3, 0, 2, 4).reshape(64, 3, side, side))
        x = torch.cat([x, x.flip(-1)])                     # the squares, then their mirror images
        probabilities = sum(torch.softmax(net(x), dim=1) for net in self.members) / len(self.members)
        scores = (probabilities[:64, 1:] + probabilities[64:, 1:]) / 2  # [64, 12]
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


def augment(x, y, rng):
    """A batch of uint8 squares as float with their labels, varied the ways piece sets
    differ from each other and screenshots from renderings: mirrored, a little scaled,
    stretched, turned and moved, sometimes grey or blurred, with thinner or thicker strokes,
    channels swapped, shifted in brightness, contrast and colour per channel, with a patch
    hidden now and then and some pixel noise; and now and then the negative, which shows the
    piece of the other colour. Training pieces are a few dozen drawings: without this the
    network learns the drawings instead of the pieces."""
    n = len(x)
    x, y = x.copy(), y.copy()
    negative = rng.random(n) < 0.15
    x[negative] = 255 - x[negative]
    swap = negative & (y > 0)
    y[swap] = np.where(y[swap] <= 6, y[swap] + 6, y[swap] - 6)  # b k n p q r <-> B K N P Q R
    swapped = np.flatnonzero(rng.random(n) < 0.25)
    x[swapped] = x[swapped][:, rng.permutation(3)]
    x = torch.from_numpy(x).float()
    u = lambda lo, hi, *shape: torch.from_numpy(rng.uniform(lo, hi, (n, *shape))).float()  # noqa: E731
    flip = torch.where(torch.from_numpy(rng.random(n) < 0.5), -1.0, 1.0)
    scale, stretch, turn = u(0.88, 1.15), u(-0.08, 0.08), u(-0.1, 0.1)
    theta = torch.zeros(n, 2, 3)
    theta[:, 0, 0] = flip * scale * (1 + stretch) * torch.cos(turn)
    theta[:, 0, 1] = -scale * torch.sin(turn)
    theta[:, 1, 0] = flip * scale * torch.sin(turn)
    theta[:, 1, 1] = scale * (1 - stretch) * torch.cos(turn)
    theta[:, :, 2] = u(-0.08, 0.08, 2)
    grid = nn.functional.affine_grid(theta, list(x.shape), align_corners=False)
    x = nn.functional.grid_sample(x, grid, mode="bilinear", padding_mode="border", align_corners=False)
    grey = torch.from_numpy(rng.random(n) < 0.2)
    x[grey] = x[grey].mean(1, keepdim=True).expand(-1, 3, -1, -1)
    blur = torch.from_numpy(rng.random(n) < 0.25)
    x[blur] = nn.functional.avg_pool2d(x[blur], 5, stride=1, padding=2, count_include_pad=False)
    stroke = rng.random(n)
    bolder, lighter = torch.from_numpy(np.flatnonzero(stroke < 0.1)), torch.from_numpy(np.flatnonzero((stroke >= 0.1) & (stroke < 0.2)))
    x[bolder] = -nn.functional.max_pool2d(-x[bolder], 5, stride=1, padding=2)  # dark lines grow
    x[lighter] = nn.functional.max_pool2d(x[lighter], 5, stride=1, padding=2)  # dark lines shrink
    x = (x - 128) * u(0.7, 1.3, 1, 1, 1) * u(0.85, 1.15, 3, 1, 1) + 128 + u(-30, 30, 1, 1, 1) + u(-15, 15, 3, 1, 1)
    # Tinted: pieces painted gold and brown, cream or in one hue keep their light and dark.
    tinted = torch.from_numpy(np.flatnonzero(rng.random(n) < 0.2))
    x[tinted] = x[tinted] * torch.from_numpy(rng.uniform(0.45, 1.0, (len(tinted), 3, 1, 1))).float()
    for i in np.flatnonzero(rng.random(n) < 0.2):
        h, w = rng.integers(10, 24, 2)
        top, left = rng.integers(0, boards.SQUARE_PIXELS - h), rng.integers(0, boards.SQUARE_PIXELS - w)
        x[i, :, top:top + h, left:left + w] = torch.from_numpy(rng.uniform(0, 255, (3, 1, 1))).float()
    x = x + torch.randn(x.shape, generator=torch.Generator().manual_seed(int(rng.integers(1 << 62)))) * u(0, 6, 1, 1, 1)
    return normalise(x.clamp(0, 255)).contiguous(memory_format=torch.channels_last), torch.from_numpy(y)


def export(nets, path):
    """Writes the detector (the member networks behind the contract's input and output) to ONNX."""
    nets = [copy.deepcopy(net).to(memory_format=torch.contiguous_format).eval() for net in nets]
    detector = Detector(nets).eval()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    torch.onnx.export(detector, torch.rand(1, 3, 640, 640), path + ".part", input_names=["images"],
                      output_names=["output0"], opset_version=13, do_constant_folding=True)
    import onnx
    onnx.checker.check_model(onnx.load(path + ".part"))
    os.replace(path + ".part", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--assets", required=True, help="output folder of ui/scripts/make-assets.mjs")
    parser.add_argument("--work", required=True, help="cache folder")
    parser.add_argument("--out", required=True, help="the ONNX file to write")
    parser.add_argument("--games", default=GAMES, help="PGN (zstd) whose positions are drawn")
    parser.add_argument("--boards", type=int, default=8000, help="training boards")
    parser.add_argument("--steps", type=int, default=8000, help="batches to train on")
    parser.add_argument("--batch", type=int, default=256, help="squares a batch")
    parser.add_argument("--checkpoint-every", type=int, default=250,
                        help="batches between checkpoints (each also writes --out)")
    parser.add_argument("--seed", type=int, default=28)
    parser.add_argument("--threads", type=int, default=3, help="torch threads and renderer processes")
    parser.add_argument("--members", type=int, default=1,
                        help="networks trained with seeds --seed, --seed + 1, ... and averaged")
    args = parser.parse_args()

    started = time.time()
    os.makedirs(args.work, exist_ok=True)
    torch.set_num_threads(args.threads)
    cache = os.path.join(args.work, "pictures")
    positions = positions_file(args.work, args.games)
    assets = boards.Assets(args.assets, cache)  # rasterise once before the workers start
    # The cached data and checkpoints belong to one split: another held-out choice (or
    # another set of pictures) renders and trains afresh instead of reusing them.
    # The renderer's source (the squares' size with it) is in the key too: boards drawn by
    # another renderer are not these.
    with open(boards.__file__, "rb") as f:
        renderer = hashlib.sha1(f.read()).hexdigest()
    split = hashlib.sha1(repr([assets.split(False), assets.split(True), renderer]).encode()).hexdigest()[:8]
    # Each member of the detector is trained on boards of its own (its seed renders them)
    # from a start of its own; the exported detector averages their probabilities.
    nets = []
    for member in range(args.members):
        seed = args.seed + member
        nets.append(train_member(args, seed, split, cache, positions, started))
    export(nets, args.out)
    print(f"wrote {args.out} ({os.path.getsize(args.out) / 1e6:.2f} MB), {len(nets)} member(s); "
          f"total {time.time() - started:.0f} s", flush=True)


def train_member(args, seed, split, cache, positions, started):
    """One network, trained (or resumed) with `seed`; checkpoints write it alone to --out."""
    random.seed(seed)
    np.random.seed(seed)
    torch.manual_seed(seed)
    with multiprocessing.get_context("fork").Pool(args.threads, _init_worker, (args.assets, cache, positions)) as pool:
        x, y = dataset(pool, seed, "train", args.boards, EMPTY_KEPT,
                       os.path.join(args.work, f"train-{seed}-{args.boards}-{split}.npz"))
        vx, vy = dataset(pool, seed, "test", 100, 1.0, os.path.join(args.work, f"test-{seed}-100-{split}.npz"))
    rendered = time.time()
    print(f"seed {seed} data: {len(x)} training squares, {len(vx)} held-out squares, {rendered - started:.0f} s",
          flush=True)

    net = SquareNet().to(memory_format=torch.channels_last)  # about twice as fast on the CPU
    optimiser = torch.optim.AdamW(net.parameters(), lr=3e-3, weight_decay=5e-4)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=3e-3, total_steps=args.steps, pct_start=0.1)
    loss_of = nn.CrossEntropyLoss(label_smoothing=0.02)
    # An interrupted run resumes from its last checkpoint with the same batches: every
    # epoch's order and every batch's augmentation are seeded by their number.
    checkpoint = os.path.join(args.work, f"checkpoint-{seed}-{args.boards}-{args.steps}-{args.batch}-{split}.pt")
    done = 0
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint)
        net.load_state_dict(state["net"])
        optimiser.load_state_dict(state["optimiser"])
        schedule.load_state_dict(state["schedule"])
        done = state["done"]
        print(f"seed {seed}: resuming after batch {done}", flush=True)
    per_epoch = len(x) // args.batch
    permutation, permutation_epoch = None, -1
    net.train()
    total = 0.0
    for step in range(done, args.steps):
        epoch = step // per_epoch
        if epoch != permutation_epoch:
            permutation, permutation_epoch = np.random.default_rng((seed, epoch)).permutation(len(x)), epoch
        index = np.sort(permutation[(step % per_epoch) * args.batch:(step % per_epoch + 1) * args.batch])
        inputs, targets = augment(x[index], y[index], np.random.default_rng((seed, epoch, step)))
        loss = loss_of(net(inputs), targets)
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        schedule.step()
        total += float(loss)
        done = step + 1
        if done % 50 == 0:
            print(f"  seed {seed} batch {done}/{args.steps} (epoch {epoch + 1}): loss {total / 50:.4f}, "
                  f"{time.time() - started:.0f} s", flush=True)
            total = 0.0
        if done % args.checkpoint_every == 0 or done == args.steps:
            torch.save({"net": net.state_dict(), "optimiser": optimiser.state_dict(),
                        "schedule": schedule.state_dict(), "done": done}, checkpoint + ".part")
            os.replace(checkpoint + ".part", checkpoint)
            export([net], args.out)
            print(f"seed {seed} checkpoint at batch {done}: held-out squares {100 * evaluate(net, vx, vy):.2f} %, "
                  f"wrote {args.out}", flush=True)
            net.train()
    print(f"seed {seed}: rendering {rendered - started:.0f} s, training {time.time() - rendered:.0f} s", flush=True)
    return net.eval()


if __name__ == "__main__":
    main()
