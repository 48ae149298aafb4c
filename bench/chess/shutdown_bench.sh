#!/usr/bin/env bash
# Shutdown with 8 running engines: tarvenel-harness streams 8 stockfish searches ("go
# infinite", one tab each), then its input ends (the exit request). Prints how long after that
# the last engine process was gone (exited; a zombie counts as gone), and fails above 2 s.
# Usage: bench/chess/shutdown_bench.sh [BUILD_DIR] [ENGINES]
set -euo pipefail
build=${1:-build/release}
count=${2:-8}
harness="$build/src/tarvenel-harness"
engine=/usr/games/stockfish
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_DOCUMENTS_DIR="$work/docs"
fen='rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1'

mkfifo "$work/in"
"$harness" < "$work/in" > "$work/out" 2>/dev/null &
harness_pid=$!
exec 3> "$work/in"
for ((i = 0; i < count; i++)); do
  printf '{"id":%d,"cmd":"get_best_moves","args":{"id":"sf","engine":"%s","tab":"tab%d","goMode":{"t":"Infinite"},"options":{"fen":"%s","moves":[],"extraOptions":[]}}}\n' \
    "$i" "$engine" "$i" "$fen" >&3
done

# Every engine searching: each tab has sent an event.
for ((wait = 0; wait < 300; wait++)); do
  tabs=$(grep -o '"tab":"tab[0-9]*"' "$work/out" | sort -u | wc -l || true)
  [ "$tabs" -ge "$count" ] && break
  sleep 0.1
done
pids=$(pgrep -P "$harness_pid" || true)
echo "engines running: $(echo "$pids" | wc -w) (searching tabs: $tabs)"

gone() {  # no such process, or a zombie
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || echo X)
  [ "$state" = X ] || [ "$state" = Z ]
}
start=$(date +%s%N)
exec 3>&-
for ((wait = 0; wait < 1000; wait++)); do
  left=0
  for pid in $pids; do gone "$pid" || left=$((left + 1)); done
  [ "$left" -eq 0 ] && break
  sleep 0.005
done
end=$(date +%s%N)
wait "$harness_pid" || true
ms=$(( (end - start) / 1000000 ))
echo "all $count engine processes gone $ms ms after the exit request (limit 2000 ms)"
[ "$ms" -le 2000 ]
