#!/usr/bin/env bash
# Start-up of the windowed application on a private X server: the time from the process's
# start to its window being shown (median of RUNS), the memory at idle (the application and
# its web processes), and the size of the embedded interface before and after compression.
# Usage: bench/shell/window_start.sh BUILD_DIR [RUNS]   (BUILD_DIR: a Release build)
set -euo pipefail
build=$(cd "$1" && pwd) runs=${2:-7}
top=$(cd "$(dirname "$0")/../.." && pwd)
app=$build/src/tarvenel
[ -x "$app" ] || { echo "no $app: build the target tarvenel first"; exit 1; }

measure() {
  local work
  work=$(mktemp -d)
  export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
  export XDG_CACHE_HOME=$work/cache XDG_DOCUMENTS_DIR=$work/documents
  local start end pid
  start=$(date +%s%N)
  "$app" >"$work/out.log" 2>&1 &
  pid=$!
  until xwininfo -name Tarvenel 2>/dev/null | grep -q IsViewable; do sleep 0.005; done
  end=$(date +%s%N)
  sleep 3  # idle: the page has loaded and painted
  local own total child
  own=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  total=$own
  for child in $(pgrep -P "$pid"); do
    total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$child/status" 2>/dev/null || echo 0)))
  done
  kill -TERM "$pid"
  wait "$pid" || true
  rm -rf "$work"
  echo "$(( (end - start) / 1000000 )) $own $total"
}
if [ -z "${TARVENEL_BENCH_DISPLAY:-}" ]; then
  results=$(TARVENEL_BENCH_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@")
else
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 0.5
  for _ in $(seq "$runs"); do measure; done
  kill $wm
  exit 0
fi
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "runs: $runs"
echo "start to window shown, median: $(cut -d' ' -f1 <<<"$results" | median) ms (all: $(cut -d' ' -f1 <<<"$results" | tr '\n' ' '))"
echo "idle memory, application: $(( $(cut -d' ' -f2 <<<"$results" | median) / 1024 )) MiB RSS"
echo "idle memory, with its web processes: $(( $(cut -d' ' -f3 <<<"$results" | median) / 1024 )) MiB RSS"
raw=$(find "$top/ui/dist" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
packed=$(stat -c %s "$build/src/ui_assets.cpp.pack")
echo "embedded interface: $(find "$top/ui/dist" -type f | wc -l) files, $raw bytes, $packed bytes compressed"
