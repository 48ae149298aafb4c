#!/usr/bin/env bash
# The game database at scale: import, search file, game list pages and position search at 1,
# 2, 5 and 10 million games, and each figure projected to 100 million by a straight line
# fitted to those four sizes.
#
# usage: bench/db/scale_bench.sh [BUILD_DIR] [SELFPLAY_PGN_ZST]
#
# The input is the self-play collection of shared/data (11,200 engine games) repeated until
# each size is reached (its zstd frames concatenated, so the import reads zstd). Everything is
# written below BUILD_DIR/bench/db/scale (SCALE_DIR to change), never into the source tree;
# the largest database is kept for the next run, like game_list_bench's million games, the
# PGN files and the smaller databases are removed once measured. SIZES="1000000 2000000" to
# choose the sizes. About 600 MB of disk per million games while a size is measured.
#
# Figures per size, each from a fresh process with its own peak memory (MiB):
#   import      convert the PGN into a new database (the SQL indexes and the search file
#               included)
#   after import  the first search after the import: 1. e4, the import's search file mapped
#   build       the first search without a search file: reads Games, writes the file
#   page 1      the newest 25 games, counted; deep: a page in the middle
#   cold e4     a new process opens the database and searches 1. e4 (the search file mapped)
#   cold deep   the same for the deepest exact position of search_positions.tsv
#   warm e4 / warm deep / partial: the list in memory, each position asked the first time
#               (then once more, AGAIN=n for more: a partial search replays every game)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
source "$here/../common.sh"
source_zst=$(selfplay_file "${2:-}")
sizes=${SIZES:-1000000 2000000 5000000 10000000}
work=${SCALE_DIR:-$build/bench/db/scale}
positions=$here/search_positions.tsv
deep=$(awk -F'\t' '$1 == "exact" { if (length($2) > length(best)) best = $2 } END { print best }' "$positions")

ninja -C "$build" tarvenel-db-bench tarvenel-search-bench >/dev/null
db_bench=$build/bench/db/tarvenel-db-bench
search_bench=$build/bench/db/tarvenel-search-bench
mkdir -p "$work"
per_copy=$(zstd -dc "$source_zst" | grep -c '^\[Event ')
largest=$(tr ' ' '\n' <<<"$sizes" | sort -n | tail -1)
echo "$(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); $per_copy games a copy"

# number of the first field after WORD in a line: "in 8.3 s" -> 8.3
after() { grep -o "$1 [0-9.]*" | head -1 | awk '{ print $NF }'; }
peak() { after peak; }

table=$work/table.tsv
printf 'games\timport s\timport MiB\tafter import ms\tbuild s\tbuild MiB\tpage1 ms\tpage1 MiB\tdeep page ms\tdeep page MiB\tcold e4 ms\tcold e4 MiB\tcold deep ms\tcold deep MiB\twarm e4 ms\twarm deep ms\tpartial ms\twarm MiB\tlist heap MiB\tsearch file MiB\n' >"$table"
for size in $sizes; do
    copies=$(((size + per_copy - 1) / per_copy))
    games=$((copies * per_copy))
    db=$work/scale-x$copies.db3
    if [[ ! -s $db ]]; then
        pgn=$work/selfplay-x$copies.pgn.zst
        for ((i = 0; i < copies; i++)); do cat "$source_zst"; done >"$pgn"
        import=$("$db_bench" import "$pgn" "$db")
        rm -f "$pgn"
    else
        import="import (kept from an earlier run) in 0 s, peak 0 MiB"
    fi
    echo "== $games games: $import"
    first_line=$("$search_bench" --once "$db" exact "e4")
    rm -f "$db.search"
    build_line=$("$search_bench" --once "$db" exact "e4")
    cold_e4=$("$search_bench" --once "$db" exact "e4")
    cold_deep=$("$search_bench" --once "$db" exact "$deep")
    page1=$("$db_bench" page "$db" 1)
    page_deep=$("$db_bench" page "$db" $((games / 50)))
    warm=$(AGAIN=${AGAIN:-1} "$search_bench" "$db" "$positions")
    echo "after import: $first_line"
    echo "build: $build_line"
    echo "cold e4: $cold_e4"
    echo "cold deep: $cold_deep"
    echo "$page1"
    echo "$page_deep"
    echo "$warm"
    # columns of the warm table: query position... games cold first again cached rate
    warm_first() { awk -v want="$1" -v kind="$2" 'BEGIN { if (length(want) > 44) want = substr(want, 1, 41) "..." } $1 == kind { label = $2; for (i = 3; i <= NF - 6; ++i) label = label " " $i; if (label == want) print $(NF - 3) }' <<<"$warm" | head -1; }
    partial_ms=$(awk '$1 == "partial" { sum += $(NF - 3); n++ } END { printf "%.1f", n ? sum / n : 0 }' <<<"$warm")
    list=$(grep '^list:' <<<"$warm")
    heap=$(grep -o 'heap [0-9.]* MiB' <<<"$list" | awk '{ print $2 }')
    mapped=$(grep -o 'search file [0-9.]* MiB' <<<"$list" | awk '{ print $3 }')
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
        "$games" "$(after in <<<"$import")" "$(peak <<<"$import")" "$(after main <<<"$first_line")" \
        "$(after main <<<"$build_line" | awk '{ print $1 / 1000 }')" "$(peak <<<"$build_line")" \
        "$(after in <<<"$page1")" "$(peak <<<"$page1")" \
        "$(after in <<<"$page_deep")" "$(peak <<<"$page_deep")" \
        "$(after main <<<"$cold_e4")" "$(peak <<<"$cold_e4")" \
        "$(after main <<<"$cold_deep")" "$(peak <<<"$cold_deep")" \
        "$(warm_first e4 exact)" "$(warm_first "$deep" exact)" "$partial_ms" \
        "$(grep -o 'peak [0-9]* MiB' <<<"$list" | awk '{ print $2 }')" "$heap" "$mapped" >>"$table"
    if [[ $size != "$largest" ]]; then rm -f "$db" "$db.search"; fi
done

echo
echo "== by size, and projected to 100,000,000 games (least squares over the sizes above)"
awk -F'\t' '
    NR == 1 { for (i = 1; i <= NF; ++i) name[i] = $i; columns = NF; next }
    { n++; for (i = 1; i <= NF; ++i) v[n, i] = $i }
    END {
        for (i = 1; i <= columns; ++i) {
            line = sprintf("%-16s", name[i]);
            sx = sy = sxx = sxy = 0;
            for (r = 1; r <= n; ++r) {
                line = line sprintf(" %12s", v[r, i]);
                x = v[r, 1] / 1e6; y = v[r, i]; sx += x; sy += y; sxx += x * x; sxy += x * y;
            }
            d = n * sxx - sx * sx;
            slope = d ? (n * sxy - sx * sy) / d : 0;
            at = (sy - slope * sx) / n + slope * 100;
            print line sprintf(" %14s", i == 1 ? "100000000" : sprintf("%.1f", at));
        }
    }' "$table"
