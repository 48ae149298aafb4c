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
# (one core). Columns: games reaching the position; for the core the cold search (the game
# list taken from the search file and scanned), the warm search (list in memory, a new query
# each time: the median of five) and the cached answer; for Scid the fastest and the median
# of five runs. Last, the first search in a new process, the database's opening included,
# for 1. e4 and the deepest exact position: the median of five new processes of each.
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
db=$work/search-x$copies.db3
scid=$work/scid-x$copies
# The plain PGN only while a database is missing: it is large, and both are kept.
if [[ ! -s $db || ! -s $scid.si4 ]]; then
    selfplay_repeated "$source_zst" "$copies" "$plain"
    [[ -s $db ]] || "$build/bench/db/tarvenel-db-bench" import "$plain" "$db" >/dev/null
    [[ -s $scid.si4 ]] || "$here/scid_import.tcl" "$scid" "$plain" >/dev/null
    rm -f "$plain"
fi
positions=$here/search_positions.tsv
echo "$(($(zstd -dc "$source_zst" | grep -c '^\[Event ') * copies)) games; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"

search() { "$build/bench/db/tarvenel-search-bench" "$db" "$positions" "$@" | grep -v '^start search on'; }
echo "== tarvenel, all cores"
search
echo "== tarvenel, ${THREADS2:-2} cores"
search "${THREADS2:-2}"
echo "== scid (one core)                                    games   best ms median ms"
"$here/scid_search.tcl" "$scid" "$positions"

deep=$(awk -F'\t' '$1 == "exact" { if (length($2) > length(best)) best = $2 } END { print best }' "$positions")
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "== first search in a new process (median of 5, ms): tarvenel from main(), scid from its open"
for moves in "e4" "$deep"; do
    ours=$(for run in 1 2 3 4 5; do "$build/bench/db/tarvenel-search-bench" --once "$db" exact "$moves" | grep -o 'from main [0-9.]*' | awk '{ print $3 }'; done | median)
    # shellcheck disable=SC2086
    theirs=$(for run in 1 2 3 4 5; do "$here/scid_cold.tcl" "$scid" $moves | grep -o 'search [0-9.]*' | awk '{ print $2 }'; done | median)
    printf '%-44s tarvenel %8s   scid %8s\n' "${moves:0:44}" "$ours" "$theirs"
done
