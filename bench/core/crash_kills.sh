#!/usr/bin/env bash
# Kills tarvenel-harness with SIGKILL at random moments of an operation that writes a large
# file, KILLS times for each case, and checks what the kill left each time:
#   import   convert_pgn of the repeated self-play file into a new database: afterwards the
#            path holds no file, or a whole database (integrity check, every game, the game
#            count, the indexes); the next start removes what the import left beside it, and
#            delete_database removes the database.
#   rewrite  delete_game 0 on the same file as PGN: afterwards the file is the old one or the
#            new one, byte for byte; a complete rewrite then leaves nothing beside it.
#   refused  delete_game 0 as nobody, where the folder takes no new file but the file is
#            writable: every answer is a refusal and the file is unchanged.
# Each case first runs its operation once without a kill; the kills land uniformly in the
# time that run took. Prints one line per kill and a summary per case; exits 1 at the first
# damaged file.
#
# usage: bench/core/crash_kills.sh [BUILD_DIR] [KILLS] [COPIES] [CASES] [SELFPLAY_PGN_ZST]
#   COPIES  of the self-play collection in the file (default 15: 168,000 games, 207 MB)
#   CASES   a comma list of import, rewrite, refused (default all three)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
kills=${2:-20}
copies=${3:-15}
cases=${4:-import,rewrite,refused}
source "$here/../common.sh"
source_zst=$(selfplay_file "${5:-}")

ninja -C "$build" tarvenel-harness >/dev/null
harness=$(realpath "$build/src/tarvenel-harness")
work=$(mktemp -d)
core_pid=
stop_core() { if [[ -n $core_pid ]]; then kill -9 "$core_pid" 2>/dev/null || true; fi; }
trap 'stop_core; rm -rf "$work"' EXIT
chmod 755 "$work"

games_pgn=$work/games.pgn
selfplay_repeated "$source_zst" "$copies" "$games_pgn"
game_count=$(grep -c '^\[Event ' "$games_pgn")
echo "$game_count games, $(($(stat -c %s "$games_pgn") / 1000000)) MB; $(nproc) cores;" \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
json_string() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

# A harness with its own per-user folders below HOME_DIR, reading requests from a pipe that
# stays open until it is killed or the pipe is closed (core_close). Answers go to $work/out.
# With USER, it runs as that user.
core_start() {
  local home=$1 user=${2:-}
  rm -f "$work/in" "$work/out"
  mkfifo "$work/in"
  : >"$work/out"
  chmod 666 "$work/in" "$work/out"
  local -a run=(env XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
    XDG_STATE_HOME="$home/state" XDG_DOCUMENTS_DIR="$home/docs" HOME="$home" "$harness")
  if [[ -n $user ]]; then run=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "${run[@]}"); fi
  "${run[@]}" <"$work/in" >"$work/out" 2>/dev/null &
  core_pid=$!
  exec 3>"$work/in"
}
core_send() { printf '%s\n' "$1" >&3; }
# Waits for the answer to request 1 and prints it.
core_answer() {
  until grep -q '^{"id":1,' "$work/out"; do
    kill -0 "$core_pid" 2>/dev/null || { echo "the harness ended without an answer" >&2; return 1; }
    sleep 0.02
  done
  grep -m1 '^{"id":1,' "$work/out"
}
core_kill() {
  kill -9 "$core_pid"
  wait "$core_pid" 2>/dev/null || true
  core_pid=
  exec 3>&-
}
core_close() {
  exec 3>&-
  wait "$core_pid"
  core_pid=
}
# One call in a fresh core, run to its end: sets the caller's `answer` and `full_ms`.
#   call_uninterrupted REQUEST HOME [USER]
call_uninterrupted() {
  local request=$1 start end
  shift
  core_start "$@"
  start=$(now_ms)
  core_send "$request"
  answer=$(core_answer)
  end=$(now_ms)
  core_close
  full_ms=$((end - start))
}
random_ms() { shuf -i "0-$1" -n 1; }
sleep_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }
fail() {
  echo "FAILED: $*"
  exit 1
}

# ---------------------------------------------------------------------------------------------
# A new database killed while it is imported

import_case() {
  local home=$work/import-home
  local folder=$home/data/org.tarvenel.app/db
  mkdir -p "$folder"
  local target=$folder/new.db3
  local request
  request=$(printf '{"id":1,"cmd":"convert_pgn","args":{"file":%s,"dbPath":%s,"title":"kills"}}' \
    "$(json_string "$games_pgn")" "$(json_string "$target")")
  staged() { find "$folder" -maxdepth 1 -name '.new.db3.import-*' | wc -l; }
  whole_database() {
    local checked
    checked=$(sqlite3 "$target" "PRAGMA integrity_check; SELECT count(*) FROM Games;
      SELECT Value FROM Info WHERE Name = 'GameCount';
      SELECT count(*) FROM pragma_index_list('Games');" 2>&1 | paste -sd' ')
    [[ $checked == "ok $game_count $game_count 7" ]] ||
      fail "the database at $target after $1: $checked (want: ok $game_count $game_count 7)"
  }
  delete_database() {
    core_start "$home"
    core_send "$(printf '{"id":1,"cmd":"delete_database","args":{"file":%s}}' "$(json_string "$target")")"
    local answer
    answer=$(core_answer)
    core_close
    [[ $answer == '{"id":1,"ok":null}' && ! -e $target ]] || fail "delete_database: $answer"
  }

  local full_ms answer
  call_uninterrupted "$request" "$home"
  [[ $answer == "{\"id\":1,\"ok\":{\"imported\":$game_count,\"skipped\":0}}" ]] || fail "import: $answer"
  whole_database "the import without a kill"
  delete_database
  echo "import: $full_ms ms without a kill"

  local kill at left absent=0 whole=0 left_total=0
  for ((kill = 1; kill <= kills; kill++)); do
    at=$(random_ms "$full_ms")
    core_start "$home"
    core_send "$request"
    sleep_ms "$at"
    core_kill
    left=$(staged)
    left_total=$((left_total + left))
    if [[ -e $target ]]; then
      whole_database "kill $kill"
      whole=$((whole + 1))
      echo "import kill $kill at $at ms: a whole database, $left staged file(s) beside it"
    else
      absent=$((absent + 1))
      echo "import kill $kill at $at ms: no database, $left staged file(s) beside the path"
    fi
    # The next start removes what the killed import left; the database can be deleted.
    core_start "$home"
    core_close
    [[ $(staged) == 0 ]] || fail "a staged file stayed after the next start (kill $kill)"
    if [[ -e $target ]]; then delete_database; fi
  done

  # A path whose import was killed takes the next import.
  core_start "$home"
  core_send "$request"
  answer=$(core_answer)
  core_close
  [[ $answer == "{\"id\":1,\"ok\":{\"imported\":$game_count,\"skipped\":0}}" ]] || fail "import after the kills: $answer"
  whole_database "the import after the kills"
  echo "import: $kills kills: $absent left no database, $whole a whole one, none a broken one;" \
    "$left_total staged file(s) left, all removed at the next start; the import after them is whole"
}

# ---------------------------------------------------------------------------------------------
# A PGN file killed while it is rewritten, and refused where it could only be rewritten in place

# The kill loop of the rewrite cases: CASE, the folder, the user (or none).
rewrite_kills() {
  local name=$1 folder=$2 user=$3
  local home=$work/$name-home file=$folder/k.pgn
  mkdir -p "$home"
  if [[ -n $user ]]; then chown -R "$user" "$home"; fi
  local request old new
  request=$(printf '{"id":1,"cmd":"delete_game","args":{"file":%s,"n":0}}' "$(json_string "$file")")
  old=$(sha256sum <"$games_pgn")
  # The file without its first game, as delete_game writes it.
  new=$(awk '/^\[Event /{ seen++ } seen != 1' "$games_pgn" | sha256sum)
  restore() {
    cp "$games_pgn" "$file"
    if [[ -n $user ]]; then chown "$user" "$file"; fi
  }
  beside() { find "$folder" -mindepth 1 -maxdepth 1 ! -name k.pgn | wc -l; }

  restore
  local full_ms answer after
  call_uninterrupted "$request" "$home" "$user"
  after=$(sha256sum <"$file")
  if [[ $name == rewrite ]]; then
    [[ $answer == '{"id":1,"ok":null}' && $after == "$new" ]] || fail "delete_game: $answer"
  else
    [[ $answer == *'"error":"Cannot change '*'its folder does not allow a new file beside it'* &&
      $after == "$old" ]] || fail "delete_game as $user: $answer"
    echo "refused: the answer: $answer"
  fi
  echo "$name: $full_ms ms without a kill"

  local kill at left state kept=0 replaced=0 left_total=0 refusals=0
  for ((kill = 1; kill <= kills; kill++)); do
    restore
    at=$(random_ms "$full_ms")
    core_start "$home" "$user"
    core_send "$request"
    sleep_ms "$at"
    grep -q '"error":"Cannot change ' "$work/out" && refusals=$((refusals + 1))
    core_kill
    after=$(sha256sum <"$file")
    if [[ $after == "$old" ]]; then
      state="the old file"
      kept=$((kept + 1))
    elif [[ $after == "$new" && $name == rewrite ]]; then
      state="the new file"
      replaced=$((replaced + 1))
    else
      fail "a mixed file after kill $kill at $at ms ($(stat -c %s "$file") bytes)"
    fi
    left=$(beside)
    left_total=$((left_total + left))
    echo "$name kill $kill at $at ms: $state, $left file(s) beside it"
  done

  # The next complete rewrite removes what the killed ones left.
  if [[ $name == rewrite ]]; then
    restore
    core_start "$home"
    core_send "$request"
    answer=$(core_answer)
    core_close
    [[ $answer == '{"id":1,"ok":null}' && $(sha256sum <"$file") == "$new" ]] || fail "delete_game after the kills: $answer"
    [[ $(beside) == 0 ]] || fail "$(beside) file(s) stayed beside the file after a complete rewrite"
    echo "rewrite: $kills kills: $kept left the old file, $replaced the new one, none a mixed one;" \
      "$left_total temporary file(s) left, all removed by the next rewrite"
  else
    [[ $(beside) == 0 ]] || fail "a file appeared beside the file as $user"
    echo "refused: $kills kills: the file unchanged after every one; $refusals refusal(s)" \
      "answered before the kill, nothing beside the file"
  fi
}

rewrite_case() {
  mkdir -p "$work/rewrite"
  rewrite_kills rewrite "$work/rewrite" ""
}

refused_case() {
  # The folder is root's, the file nobody's and writable.
  mkdir -p "$work/refused"
  chmod 755 "$work/refused"
  rewrite_kills refused "$work/refused" nobody
}

IFS=, read -ra selected <<<"$cases"
for case in "${selected[@]}"; do
  case $case in
    import) import_case ;;
    rewrite) rewrite_case ;;
    refused) refused_case ;;
    *) fail "unknown case $case (import, rewrite, refused)" ;;
  esac
done
