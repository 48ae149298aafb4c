#!/usr/bin/env bash
# Calls per second through tarvenel-harness (JSON lines in and out, one process), and the
# start-up time to ready: from launch to the answer of the first call.
# Usage: bench/core/harness_bench.sh [BUILD_DIR] [CALLS]
set -euo pipefail
build=${1:-build/release}
calls=${2:-20000}
harness="$build/src/tarvenel-harness"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_DOCUMENTS_DIR="$work/docs"

now_ns() { date +%s%N; }

for cmd in is_bmi2_compatible lex_pgn; do
  args='{}'
  [ "$cmd" = lex_pgn ] && args='{"pgn":"1. e4 e5 2. Nf3 Nc6 *"}'
  for ((i = 0; i < calls; i++)); do
    printf '{"id":%d,"cmd":"%s","args":%s}\n' "$i" "$cmd" "$args"
  done > "$work/requests.jsonl"
  start=$(now_ns)
  answers=$("$harness" < "$work/requests.jsonl" 2>/dev/null | grep -c '"ok"')
  end=$(now_ns)
  ms=$(( (end - start) / 1000000 ))
  echo "$cmd: $answers calls in $ms ms: $(( answers * 1000 / (ms > 0 ? ms : 1) )) calls/s (start-up included)"
done

runs=20
total=0
best=999999999
for ((i = 0; i < runs; i++)); do
  start=$(now_ns)
  echo '{"id":1,"cmd":"memory_size"}' | "$harness" 2>/dev/null | grep -q '"ok"'
  end=$(now_ns)
  us=$(( (end - start) / 1000 ))
  total=$(( total + us ))
  (( us < best )) && best=$us
done
echo "start-up to first answer and exit: mean $(( total / runs / 1000 )).$(( total / runs % 1000 / 100 )) ms, best $(( best / 1000 )).$(( best % 1000 / 100 )) ms over $runs runs"
