#!/usr/bin/env bash
# PGN import speed and peak memory beside Debian's pgn-extract and Scid's importer, all on
# the same files, then the export speed and an import-export-import round trip.
#
# usage: bench/db/import_vs_peers.sh [BUILD_DIR] [COPIES] [SELFPLAY_PGN_ZST]
#
# The input is the self-play collection of shared/data (11,200 engine games) repeated COPIES
# times (default 18: 201,600 games, about 249 MB of PGN), written once into
# BUILD_DIR/bench/db/ with its bzip2 and zstd forms (never into the source tree).
# Rows:
#   tarvenel   the core's import (parser threads and one writer) into a new database
#   pgn-extract  pgn-extract -s -o /dev/null: reads and checks every game, writes nothing
#   scid       tkscid with sc_base create + sc_base import (bench/db/scid_import.tcl)
# Peak memory is the largest resident size of the process (GNU time's %M). THREADS=n limits
# the core's parser threads (default: one per core). Needs pgn-extract, scid and sqlite3
# (Debian packages).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
copies=${2:-18}
source "$here/../common.sh"
source_zst=$(selfplay_file "${3:-}")
export PATH="$PATH:/usr/games"

ninja -C "$build" tarvenel-db-bench >/dev/null
tool=$build/bench/db/tarvenel-db-bench
work=$build/bench/db
mkdir -p "$work"
plain=$work/selfplay-x$copies.pgn
selfplay_repeated "$source_zst" "$copies" "$plain"
[[ -s $plain.zst ]] || zstd -q -T0 -f "$plain" -o "$plain.zst"
[[ -s $plain.bz2 ]] || bzip2 -k -f "$plain"
games=$(grep -c '^\[Event ' "$plain")
echo "input: $games games, $(($(stat -c %s "$plain") / 1000000)) MB of PGN; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs a command under GNU time; prints "seconds peak_MiB".
measure() {
    /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" >"$work/last.out" 2>&1 || { cat "$work/last.out" >&2; return 1; }
    awk '{printf "%s %.0f\n", $1, $2 / 1024}' "$work/time.txt"
}

row() {  # tool input seconds peak
    printf '%-12s %-10s %8s s %10.0f games/s %6s MiB\n' "$1" "$2" "$3" "$(awk -v g="$games" -v s="$3" 'BEGIN{print g / s}')" "$4"
}

for input in "$plain" "$plain.bz2" "$plain.zst"; do
    rm -f "$work/import.db3"
    read -r s peak < <(measure "$tool" import "$input" "$work/import.db3" "${THREADS:-0}")
    row tarvenel "${input##*.}" "$s" "$peak"
done
read -r s peak < <(measure pgn-extract -s -o /dev/null "$plain")
row pgn-extract pgn "$s" "$peak"
if command -v tkscid >/dev/null; then
    rm -f "$work"/scid.s*
    read -r s peak < <(measure "$here/scid_import.tcl" "$work/scid" "$plain")
    row scid pgn "$s" "$peak"
else
    echo "scid: not installed (apt-get install scid)"
fi

# Export, and the round trip: the re-imported rows equal the first import's.
rm -f "$work/import.db3" "$work/again.db3"
"$tool" import "$plain" "$work/import.db3" "${THREADS:-0}" >/dev/null
read -r s peak < <(measure "$tool" export "$work/import.db3" "$work/export.pgn")
row export db3 "$s" "$peak"
"$tool" import "$work/export.pgn" "$work/again.db3" "${THREADS:-0}" >/dev/null
rows='SELECT e.Name, s.Name, g.Date, g.Round, w.Name, b.Name, g.Result, g.WhiteElo, g.BlackElo,
      g.ECO, g.TimeControl, g.FEN, hex(g.Moves), g.WhiteMaterial, g.BlackMaterial, g.PawnHome
      FROM Games g JOIN Players w ON w.ID = g.WhiteID JOIN Players b ON b.ID = g.BlackID
      JOIN Events e ON e.ID = g.EventID JOIN Sites s ON s.ID = g.SiteID ORDER BY g.ID'
if cmp -s <(sqlite3 "$work/import.db3" "$rows") <(sqlite3 "$work/again.db3" "$rows"); then
    echo "round trip: the same $games rows"
else
    echo "round trip: rows differ" >&2
    exit 1
fi
