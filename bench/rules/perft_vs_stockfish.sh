#!/usr/bin/env bash
# Perft speed of tarvenel-perft beside Stockfish's "go perft", one thread each, same positions
# and depths. Both count the last ply without playing it ("bulk counting"). Times are wall
# clock of the whole process, best of RUNS (default 3); Stockfish's start-up (measured alone,
# best of three) is subtracted from its times.
#
#   bench/rules/perft_vs_stockfish.sh [PATH/TO/tarvenel-perft] [--quick]
set -euo pipefail

perft=${1:-build-rules/bench/rules/tarvenel-perft}
quick=${2:-}
runs=${RUNS:-3}  # best of this many runs per position and program
stockfish=${STOCKFISH:-$(command -v stockfish || echo /usr/games/stockfish)}
[[ -x $perft ]] || { echo "no tarvenel-perft at $perft" >&2; exit 2; }
[[ -x $stockfish ]] || { echo "no stockfish (apt-get install stockfish)" >&2; exit 2; }

# name | FEN | depth | Chess960
positions=(
  "start|rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1|6|false"
  "kiwipete|r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1|5|false"
  "position 3|8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1|7|false"
  "position 4|r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1|5|false"
  "position 5|rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8|5|false"
  "position 6|r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10|5|false"
  "960 #5|1nbbnrkr/p1p1ppp1/3p4/1p3P1p/3Pq2P/8/PPP1P1P1/QNBBNRKR w HFhf - 0 9|5|true"
)
if [[ $quick == --quick ]]; then
  positions=("${positions[@]:0:2}")
  positions[0]="start|rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1|5|false"
  positions[1]="kiwipete|r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1|4|false"
fi

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# a / b / scale as a decimal number
div() { awk -v a="$1" -v b="$2" -v s="${3:-1}" 'BEGIN { printf "%.6f", a / b / s }'; }

startup=1000000
for _ in 1 2 3; do
  t0=$(now_ms); printf 'quit\n' | "$stockfish" > /dev/null; t1=$(now_ms)
  (( t1 - t0 < startup )) && startup=$(( t1 - t0 ))
done

printf '%-12s %5s %12s %10s %10s %10s %10s %7s %s\n' position depth nodes "ours ms" "ours Mn/s" \
  "sf ms" "sf Mn/s" ratio counts
total_ours=0; total_sf=0; total_nodes=0
for entry in "${positions[@]}"; do
  IFS='|' read -r name fen depth c960 <<< "$entry"
  ours_ms=1000000000; sf_ms=1000000000
  for _ in $(seq "$runs"); do
    t0=$(now_ms)
    ours=$("$perft" "$fen" "$depth" | tail -n 1)
    t1=$(now_ms)
    theirs=$(printf 'setoption name UCI_Chess960 value %s\nposition fen %s\ngo perft %s\nquit\n' \
               "$c960" "$fen" "$depth" | "$stockfish" | awk '/Nodes searched/ {print $3}')
    t2=$(now_ms)
    (( t1 - t0 < ours_ms )) && ours_ms=$(( t1 - t0 ))
    (( t2 - t1 - startup < sf_ms )) && sf_ms=$(( t2 - t1 - startup ))
  done
  (( sf_ms < 1 )) && sf_ms=1
  (( ours_ms < 1 )) && ours_ms=1
  match=$([[ $ours == "$theirs" ]] && echo same || echo "DIFFER ($theirs)")
  printf '%-12s %5s %12s %10s %10.1f %10s %10.1f %7.2f %s\n' "$name" "$depth" "$ours" "$ours_ms" \
    "$(div "$ours" "$ours_ms" 1000)" "$sf_ms" "$(div "${theirs:-0}" "$sf_ms" 1000)" \
    "$(div "$sf_ms" "$ours_ms")" "$match"
  total_ours=$(( total_ours + ours_ms )); total_sf=$(( total_sf + sf_ms ))
  total_nodes=$(( total_nodes + ours ))
done
printf '%-12s %5s %12s %10s %10.1f %10s %10.1f %7.2f\n' total "" "$total_nodes" "$total_ours" \
  "$(div "$total_nodes" "$total_ours" 1000)" "$total_sf" \
  "$(div "$total_nodes" "$total_sf" 1000)" "$(div "$total_sf" "$total_ours")"
echo "ratio = Stockfish time / our time (above 1: we are faster); start-up subtracted: ${startup} ms"
