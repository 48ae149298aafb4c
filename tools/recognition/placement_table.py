#!/usr/bin/python3
"""Writes the table of where pieces stand in real games, which board recognition uses to tell
a board seen from White from one seen from Black when no coordinates say so.

    /usr/bin/python3 tools/recognition/placement_table.py --work WORK \\
        --out src/image_detection/placement_table.h

For every square and every content (empty or one of the twelve pieces) the table holds the
natural logarithm of how much more often that content stands on that square in the positions
of the self-play games than on an average square: the log of (share on this square) over
(share over all squares), each count plus one. Summed over a board's squares it says how much
more the board looks like a game position than the same pieces shuffled. WORK is the training
tool's cache folder (its `positions.epd` is made there when missing). Needs pgn-extract and
zstd.
"""

import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import train  # noqa: E402

CONTENTS = "." + "bknpqrBKNPQR"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True)
    parser.add_argument("--games", default=train.GAMES)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    counts = [[0] * 64 for _ in CONTENTS]
    positions = 0
    index = {c: i for i, c in enumerate(CONTENTS)}
    with open(train.positions_file(args.work, args.games)) as f:
        for line in f:
            if not line.strip():
                continue
            positions += 1
            square = 0
            for c in line.split()[0]:
                if c == "/":
                    continue
                if c.isdigit():
                    for _ in range(int(c)):
                        counts[0][square] += 1
                        square += 1
                else:
                    counts[index[c]][square] += 1
                    square += 1
    rows = []
    for content, by_square in zip(CONTENTS, counts):
        average = (sum(by_square) + 64) / 64 / (positions + len(CONTENTS))
        values = [math.log((n + 1) / (positions + len(CONTENTS)) / average) for n in by_square]
        ranks = ",\n     ".join(", ".join(f"{v:.2f}f" for v in values[r:r + 8]) for r in range(0, 64, 8))
        rows.append(f"    // '{content}'\n    {{{ranks}}},")
    with open(args.out, "w") as f:
        f.write(f"""#pragma once
// Written by tools/recognition/placement_table.py from {positions} positions of the self-play
// games: for each content of a square (empty, then b k n p q r B K N P Q R) and each square
// (row 0 is rank 8, from the a-file), the log of how much more often it stands there than on
// an average square.

#include <array>

namespace tarvenel::image_detection {{

// One rank a line.
// clang-format off
inline constexpr std::array<std::array<float, 64>, 13> kPlacementLogShare = {{{{
{chr(10).join(rows)}
}}}};
// clang-format on

}}  // namespace tarvenel::image_detection
""")
    print(f"{positions} positions -> {args.out}")


if __name__ == "__main__":
    main()
