#!/usr/bin/env bash
# Position-search speed beside Scid's exact board search, on the same games.
#
# usage: bench/db/search_vs_scid.sh [BUILD_DIR] [COPIES] [SELFPLAY_PGN_ZST]
#
# The input is the self-play collection of shared/data (11,200 engine games) repeated COPIES
# times (default 18: 201,600 games; 90 gives 1,008,000), written once into BUILD_DIR/bench/db/
# (never into the source tree), imported into a game database by the core's import and into
# a Scid database by Scid's importer. The positions are bench/db/search_positions.tsv.
# Rows: the core's search with every core, then with 2 (THREADS2=n to change), then Scid
# (one core). Columns: games reaching the position; for the core the cold search (loading the
# game list and scanning), the warm search (list in memory, a new query each time: the
# median of five) and the cached answer; for Scid the fastest and the median of five runs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
copies=${2:-18}
source "$here/../common.sh"
source_zst=$(selfplay_file "${3:-}")
export PATH="$PATH:/usr/games"
command -v tkscid >/dev/null || { echo "Scid is missing: apt-get install scid" >&2; exit 1; }

ninja -C "$build" tarvenel-db-bench tarvenel-search-bench >/dev/null
work=$build/bench/db
mkdir -p "$work"
plain=$work/selfplay-x$copies.pgn
selfplay_repeated "$source_zst" "$copies" "$plain"
db=$work/search-x$copies.db3
[[ -s $db ]] || "$build/bench/db/tarvenel-db-bench" import "$plain" "$db" >/dev/null
scid=$work/scid-x$copies
[[ -s $scid.si4 ]] || "$here/scid_import.tcl" "$scid" "$plain" >/dev/null
positions=$here/search_positions.tsv
echo "$(grep -c '^\[Event ' "$plain") games; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"

search() { "$build/bench/db/tarvenel-search-bench" "$db" "$positions" "$@" | grep -v '^start search on'; }
echo "== tarvenel, all cores"
search
echo "== tarvenel, ${THREADS2:-2} cores"
search "${THREADS2:-2}"
echo "== scid (one core)                                    games   best ms median ms"
"$here/scid_search.tcl" "$scid" "$positions"
