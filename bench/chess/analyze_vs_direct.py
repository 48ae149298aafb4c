#!/usr/bin/env python3
"""analyze_game against the same engine driven directly over UCI.

Plays a 60-move game (stockfish against itself at a low node count, Threads 1), then analyses
every position of it at a fixed node count twice: once through analyze_game (analyze_bench), once
by this script speaking UCI to stockfish itself with the same options, positions and limits
(MultiPV 2, one engine for the whole game). Prints both totals and the overhead.

Usage: analyze_vs_direct.py BUILD_DIR [NODES] [RUNS]
       analyze_vs_direct.py --direct MOVES_FILE NODES   (the direct driver alone, for outside timing)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

STOCKFISH = "/usr/games/stockfish"
START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
OPTIONS = [("Threads", "1"), ("Hash", "16"), ("MultiPV", "2")]


class Engine:
    def __init__(self):
        self.proc = subprocess.Popen([STOCKFISH], cwd=os.path.dirname(STOCKFISH), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.send("uci")
        self.until("uciok")
        self.send("isready")
        self.until("readyok")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def until(self, prefix):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("engine output ended")
            if line.startswith(prefix):
                return line.strip()

    def quit(self):
        self.send("quit")
        self.proc.wait()


def self_play(plies, nodes):
    engine = Engine()
    moves = []
    for _ in range(plies):
        engine.send("position fen %s moves %s" % (START, " ".join(moves)) if moves else "position fen " + START)
        engine.send("go nodes %d" % nodes)
        best = engine.until("bestmove").split()
        if len(best) < 2 or best[1] == "(none)":
            break
        moves.append(best[1])
    engine.quit()
    return moves


def direct(moves, nodes):
    began = time.perf_counter()
    engine = Engine()
    for name, value in OPTIONS:
        engine.send("setoption name %s value %s" % (name, value))
    for i in range(len(moves) + 1):
        prefix = moves[:i]
        engine.send("position fen %s moves %s" % (START, " ".join(prefix)) if prefix else "position fen " + START)
        engine.send("go nodes %d" % nodes)
        engine.until("bestmove")
    engine.quit()
    return (time.perf_counter() - began) * 1000


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--direct":
        with open(sys.argv[2]) as f:
            moves = f.read().split()
        print("%d %.1f" % (len(moves) + 1, direct(moves, int(sys.argv[3]))))
        return
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    nodes = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    moves = self_play(120, 2000)
    with tempfile.NamedTemporaryFile("w", suffix=".uci", delete=False) as f:
        f.write(" ".join(moves))
        moves_file = f.name
    bench = os.path.join(build, "bench", "chess", "analyze_bench")
    ours, theirs = [], []
    try:
        for _ in range(runs):
            out = subprocess.run([bench, STOCKFISH, str(nodes), moves_file], check=True,
                                 capture_output=True, text=True).stdout.split()
            positions, ms = int(out[0]), float(out[1])
            ours.append(ms)
            theirs.append(direct(moves, nodes))
    finally:
        os.unlink(moves_file)
    a, b = statistics.median(ours), statistics.median(theirs)
    print("game: %d plies, %d positions analysed by analyze_game, nodes %d, MultiPV 2, median of %d runs"
          % (len(moves), positions, nodes, runs))
    print("analyze_game: %.0f ms   direct UCI driver: %.0f ms   overhead: %+.1f %%" % (a, b, (a - b) / b * 100))


if __name__ == "__main__":
    main()
