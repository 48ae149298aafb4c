#!/bin/sh
# The command-line contract of tarvenel-perft: the count alone on the last line, --divide in
# UCI, Chess960 recognised from the castling field, errors on bad input.
set -eu
perft=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

last=$("$perft" "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" 3 | tail -n 1)
[ "$last" = 8902 ] || fail "start position depth 3 gave '$last'"

last=$("$perft" --leaf "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1" 2 | tail -n 1)
[ "$last" = 2039 ] || fail "kiwipete depth 2 (leaf counting) gave '$last'"

out=$("$perft" --divide "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1" 1)
echo "$out" | grep -qx "e1g1: 1" || fail "standard castling not written e1g1"
[ "$(echo "$out" | tail -n 1)" = 26 ] || fail "divide total"

out=$("$perft" --divide "4k3/8/8/8/8/8/8/1R2K1R1 w GB - 0 1" 1)
echo "$out" | grep -qx "e1b1: 1" || fail "Chess960 castling not written king takes rook"

last=$("$perft" "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9" 3 | tail -n 1)
[ "$last" = 12189 ] || fail "Chess960 position depth 3 gave '$last'"

if "$perft" "8/8/8/8/8/8/8/8 w - - 0 1" 1 2>/dev/null; then fail "empty board accepted"; fi
if "$perft" "not a fen" 1 2>/dev/null; then fail "bad FEN accepted"; fi
echo "perft command line: all checks passed"
