#!/usr/bin/env bash
# The opening table (build time, name search latency) and PGN files by game index: counting a
# file of about 1 GB and reading single games deep in it.
#
# usage: bench/files/files_bench.sh [BUILD_DIR] [COPIES] [SELFPLAY_PGN_ZST]
#
# The PGN file is the self-play collection of shared/data (11,200 engine games, 13.8 MB of
# PGN) repeated COPIES times (default 72: 806,400 games, about 1 GB), written once into
# BUILD_DIR/bench/files/ (never into the source tree).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
copies=${2:-72}
source "$here/../common.sh"
source_zst=$(selfplay_file "${3:-}")

ninja -C "$build" tarvenel-files-bench >/dev/null
tool=$build/bench/files/tarvenel-files-bench
work=$build/bench/files
mkdir -p "$work"
big=$work/selfplay-x$copies.pgn
selfplay_repeated "$source_zst" "$copies" "$big"
echo "$(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
"$tool" openings
echo "PGN file: $(($(stat -c %s "$big") / 1000000)) MB"
"$tool" pgn "$big"
