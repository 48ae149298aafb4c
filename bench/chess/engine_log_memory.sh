#!/usr/bin/env bash
# Memory of a flooding engine: a stand-in engine sends LINES lines of SIZE bytes, during the
# handshake (before "uciok") or after "go", through tarvenel-harness; then get_engine_logs reads
# its log. Prints the harness's peak resident memory and how long get_engine_logs took.
# Usage: bench/chess/engine_log_memory.sh [BUILD_DIR] [search|handshake] [LINES] [SIZE]
set -euo pipefail
build=${1:-build/release}
mode=${2:-search}
lines=${3:-2500}
size=${4:-1048576}
harness="$(realpath "$build/src/tarvenel-harness")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_DOCUMENTS_DIR="$work/docs"
fen='rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1'

engine="$work/flood.sh"
cat > "$engine" <<EOF
#!/bin/sh
flood() { yes "\$(head -c $size /dev/zero | tr '\\0' x)" | head -n $lines; touch '$work/flooded'; }
while IFS= read -r line; do
  case "\$line" in
    uci) [ $mode = handshake ] && flood; echo uciok ;;
    isready) echo readyok ;;
    go*) [ $mode = search ] && flood ;;
    quit) exit 0 ;;
  esac
done
EOF
chmod +x "$engine"

mkfifo "$work/in"
/usr/bin/time -v "$harness" < "$work/in" > "$work/out" 2> "$work/err" &
harness_pid=$!
exec 3> "$work/in"
printf '{"id":1,"cmd":"get_best_moves","args":{"id":"e","engine":"%s","tab":"t","goMode":{"t":"Infinite"},"options":{"fen":"%s","moves":[],"extraOptions":[]}}}\n' \
  "$engine" "$fen" >&3
# Flooded, or refused at the start.
until [ -e "$work/flooded" ] || grep -q '^{"id":1,' "$work/out" 2>/dev/null; do sleep 0.1; done
sleep 1  # the last lines still in the pipe
start=$(date +%s%N)
printf '{"id":2,"cmd":"get_engine_logs","args":{"engine":"%s","tab":"t"}}\n' "$engine" >&3
until grep -q '^{"id":2,' "$work/out" 2>/dev/null; do sleep 0.01; done
end=$(date +%s%N)
answer_bytes=$(grep '^{"id":2,' "$work/out" | wc -c)
exec 3>&-
wait "$harness_pid" || true
echo "mode $mode, $lines lines of $size bytes"
grep -o '^{"id":1,"error":"[^"]*"' "$work/out" || true
echo "get_engine_logs: $(( (end - start) / 1000000 )) ms, answer $answer_bytes bytes"
grep 'Maximum resident set size' "$work/err"
