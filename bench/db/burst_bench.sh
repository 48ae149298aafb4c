#!/usr/bin/env bash
# A burst of position searches beside pages of the game list, as the board of several tabs
# and the game list ask them at once: N search_position calls (exact, after 1. e4, tabs
# t0..tN-1) interleaved with N get_games calls (pages 1..N, ten games each), all written to
# one tarvenel-harness before any answer is read. Prints how many of the 2N calls were
# answered, how (games, statistics, "Search stopped", other errors) and the time from the
# first call to the last answer.
#
# usage: bench/db/burst_bench.sh [BUILD_DIR] [N] [GAMES] [SELFPLAY_PGN_ZST]
# The database holds the first GAMES (default 685) games of the self-play collection.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
calls=${2:-100}
games=${3:-685}
source "$here/../common.sh"
source_zst=$(selfplay_file "${4:-}")
harness=$build/src/tarvenel-harness
ninja -C "$build" tarvenel-harness >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_DOCUMENTS_DIR="$work/docs"
zstd -dc "$source_zst" | awk -v n="$games" '/^\[Event /{ ++seen } seen <= n' >"$work/games.pgn"
db=$work/games.db3
printf '{"id":0,"cmd":"convert_pgn","args":{"file":"%s","dbPath":"%s","title":"burst"}}\n' \
  "$work/games.pgn" "$db" | "$harness" 2>/dev/null | grep -q '"id":0,"ok"'

after_e4='rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1'
for ((i = 0; i < calls; i++)); do
  printf '{"id":%d,"cmd":"search_position","args":{"file":"%s","query":{"position":{"fen":"%s","type_":"exact"}},"tabId":"t%d"}}\n' \
    $((2 * i + 1)) "$db" "$after_e4" "$i"
  printf '{"id":%d,"cmd":"get_games","args":{"file":"%s","query":{"options":{"skipCount":false,"page":%d,"pageSize":10,"sort":"id","direction":"asc"}}}}\n' \
    $((2 * i + 2)) "$db" $((i + 1))
done >"$work/burst.jsonl"

start=$(date +%s%N)
"$harness" <"$work/burst.jsonl" 2>/dev/null | grep '^{"id"' >"$work/answers.jsonl"
end=$(date +%s%N)
answered=$(wc -l <"$work/answers.jsonl")
pages=$(grep -c '"ok":{"data"' "$work/answers.jsonl" || true)
stats=$(grep -c '"ok":\[\[' "$work/answers.jsonl" || true)
stopped=$(grep -c '"error":"Search stopped"' "$work/answers.jsonl" || true)
echo "$games games; $calls searches + $calls pages; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "answered $answered of $((2 * calls)) in $(((end - start) / 1000000)) ms (start-up and exit included):" \
  "$pages pages, $stats search answers, $stopped stopped by a newer search," \
  "$((answered - pages - stats - stopped)) other errors"
