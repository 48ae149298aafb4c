#!/usr/bin/env bash
# Starts the application under a private X server and saves its window, as loaded, as PNG.
# Usage: scripts/window-screenshot.sh [TARVENEL] [OUT.png]  (defaults: build/test, docs/window.png)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
app=${1:-$top/build/test/src/tarvenel}
out=$(realpath -m "${2:-$top/docs/window.png}")
exec "$top/tests/shell/with_display.sh" bash -c '
  set -euo pipefail
  app=$1 out=$2
  work=$(mktemp -d)
  trap "rm -rf $work" EXIT
  export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
  export XDG_CACHE_HOME=$work/cache XDG_DOCUMENTS_DIR=$work/documents ASAN_OPTIONS=detect_leaks=0
  "$app" >"$work/out.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do xwininfo -name Tarvenel 2>/dev/null | grep -q IsViewable && break; sleep 0.1; done
  # The board page draws its pieces once its style sheets have loaded.
  sleep 3
  info=$(xwininfo -name Tarvenel)
  field() { sed -n "s/.*$1: *\(-\?[0-9]*\).*/\1/p" <<<"$info" | head -1; }
  import -window root "$work/root.png"
  convert "$work/root.png" -crop "$(field Width)x$(field Height)+$(field "Absolute upper-left X")+$(field "Absolute upper-left Y")" +repage "$out"
  kill -TERM $pid
  wait $pid || true
  echo "window saved to $out"' window-screenshot "$app" "$out"
