#!/usr/bin/env bash
# Peak memory of count_pgn_games through tarvenel-harness, one fresh process per file: the
# self-play collection repeated COPIES times, a file of MB megabytes without a line break,
# and /dev/zero, which has no end. Prints each answer (cut short) with the time it took and
# the process's peak resident memory; the first row is a harness that counts nothing.
#
# usage: bench/files/count_memory.sh [BUILD_DIR] [MB] [COPIES] [SELFPLAY_PGN_ZST]
# The files are written into a temporary folder and removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
megabytes=${2:-600}
copies=${3:-15}
source "$here/../common.sh"
source_zst=$(selfplay_file "${4:-}")

ninja -C "$build" tarvenel-harness >/dev/null
harness=$(realpath "$build/src/tarvenel-harness")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_DOCUMENTS_DIR="$work/docs"

games=$work/games.pgn
selfplay_repeated "$source_zst" "$copies" "$games"
one_line=$work/one-line.pgn
head -c $((megabytes * 1000000)) /dev/zero | tr '\0' x >"$one_line"
echo "$(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"

# One call in a fresh harness: its answer, time and peak resident memory.
measure() {
  local label=$1 request=$2 start end answer
  start=$(date +%s%N)
  answer=$(printf '%s\n' "$request" | /usr/bin/time -f '%M' -o "$work/peak" "$harness" 2>/dev/null |
    grep -m1 '^{"id":1,' || true)
  end=$(date +%s%N)
  printf '%-34s %8d ms %8d KiB  %s\n' "$label" $(((end - start) / 1000000)) "$(cat "$work/peak")" \
    "${answer:0:100}"
}
count() { printf '{"id":1,"cmd":"count_pgn_games","args":{"file":"%s"}}' "$1"; }

printf '%-34s %11s %12s  %s\n' "count_pgn_games of" "time" "peak RSS" "answer"
measure "(nothing: memory_size)" '{"id":1,"cmd":"memory_size"}'
measure "$copies copies, $(($(stat -c %s "$games") / 1000000)) MB" "$(count "$games")"
measure "$megabytes MB without a line break" "$(count "$one_line")"
measure "/dev/zero" "$(count /dev/zero)"
