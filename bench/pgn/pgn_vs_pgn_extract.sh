#!/usr/bin/env bash
# PGN reading speed, one thread, beside Debian's pgn-extract on the same file.
#
# usage: bench/pgn/pgn_vs_pgn_extract.sh [BUILD_DIR] [COPIES] [SELFPLAY_PGN_ZST]
#
# The input is the self-play collection (11,200 engine games) repeated COPIES times (default
# 9, so 100,800 games and about 124 MB of PGN text), written once into BUILD_DIR/bench/pgn/
# (never into the source tree). tarvenel-pgn-read plays every main-line move on a position,
# each SAN move resolved to a legal move, as the database import does; pgn-extract -s checks
# every move too. The zstd rows read the same games from the collection's compressed file
# concatenated COPIES times (a file of several frames). MB/s counts uncompressed PGN bytes.
# RUNS=n (default 1) keeps the best of n runs of each row.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-pgn}
copies=${2:-9}
runs=${RUNS:-1}
source "$here/../common.sh"
source_zst=$(selfplay_file "${3:-}")
pgn_extract=${PGN_EXTRACT:-/usr/games/pgn-extract}

ninja -C "$build" tarvenel-pgn-read >/dev/null
reader=$build/bench/pgn/tarvenel-pgn-read
work=$build/bench/pgn
plain=$work/selfplay-x$copies.pgn
packed=$work/selfplay-x$copies.pgn.zst

selfplay_repeated "$source_zst" "$copies" "$plain"
if [[ ! -s $packed ]]; then
    for ((i = 0; i < copies; i++)); do cat "$source_zst"; done >"$packed.tmp"
    mv "$packed.tmp" "$packed"
fi
bytes=$(stat -c %s "$plain")
games=$(grep -c '^\[Event ' "$plain")

now() { date +%s.%N; }
best=""
# Runs "$@" RUNS times and leaves the best wall time in $best.
time_best() {
    best=""
    for ((r = 0; r < runs; r++)); do
        local t0 t1
        t0=$(now)
        "$@" >/dev/null 2>&1
        t1=$(now)
        best=$(echo "$t0 $t1 ${best:-0}" | awk '{d = $2 - $1; if ($3 == 0 || d < $3) d = d; else d = $3; printf "%.3f", d}')
    done
}
row() {
    printf '%-44s %8s %9.1f %11.0f\n' "$1" "$2" "$(echo "$bytes $2" | awk '{print $1 / 1e6 / $2}')" \
        "$(echo "$games $2" | awk '{print $1 / $2}')"
}

echo "input: $games games, $bytes bytes of PGN ($copies copies of $(basename "$source_zst"))"
printf '%-44s %8s %9s %11s\n' "reader" "seconds" "MB/s" "games/s"
time_best "$reader" "$plain"
ours=$best
row "tarvenel-pgn-read, SAN resolved (plain)" "$ours"
time_best "$reader" "$packed"
row "tarvenel-pgn-read, SAN resolved (zstd)" "$best"
time_best "$reader" --syntax "$plain"
row "tarvenel-pgn-read, syntax only (plain)" "$best"
time_best "$pgn_extract" -s -o /dev/null "$plain"
theirs=$best
row "pgn-extract -s -o /dev/null (plain)" "$theirs"
echo "speed-up with SAN resolution: $(echo "$theirs $ours" | awk '{printf "%.1f", $1 / $2}')x"
