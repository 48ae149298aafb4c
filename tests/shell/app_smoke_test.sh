#!/usr/bin/env bash
# The application as a user starts it, on a display with a window manager: the window shows
# once the interface has loaded and asked for it, centred at 1200 x 800 with the interface
# drawn, and a termination request closes it cleanly. Leaves window.png in the work folder.
# Usage: app_smoke_test.sh TARVENEL WORK_DIR
set -euo pipefail
app=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export XDG_CACHE_HOME=$work/cache XDG_DOCUMENTS_DIR=$work/documents

fail() { echo "FAIL: $*"; echo "--- application output:"; cat "$work/out.log"; exit 1; }

"$app" >"$work/out.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

# Polls are bounded only to turn a hang into a failure.
for _ in $(seq 600); do
  xwininfo -name Tarvenel 2>/dev/null | grep -q IsViewable && break
  kill -0 $pid 2>/dev/null || fail "the application ended before its window showed"
  sleep 0.1
done
info=$(xwininfo -name Tarvenel) || fail "no window titled Tarvenel"
grep -q IsViewable <<<"$info" || fail "the window never showed"
field() { sed -n "s/.*$1: *\(-\?[0-9]*\).*/\1/p" <<<"$info" | head -1; }
x=$(field "Absolute upper-left X") y=$(field "Absolute upper-left Y")
w=$(field Width) h=$(field Height)
[ "$w" = 1200 ] && [ "$h" = 800 ] || fail "window is ${w}x${h}, not 1200x800"
# Centred on the 1280 x 1024 screen, give or take the window manager's frame.
[ $((x - 40)) -ge -8 ] && [ $((x - 40)) -le 8 ] || fail "window x $x is not centred"
[ $((y - 112)) -ge -8 ] && [ $((y - 112)) -le 40 ] || fail "window y $y is not centred"

# The interface paints the dark scheme's brown page background; a blank or black window has none.
# The page's style sheet paints before the script has drawn the page, so both are awaited.
background= colours=0
for _ in $(seq 100); do
  import -window root "$work/window.png"
  background=$(convert "$work/window.png" -format "%[hex:p{$((x + 600)),$((y + 700))}]" info:)
  colours=$(convert "$work/window.png" -crop "600x120+$x+$y" -format %k info:)
  [ "${background:0:6}" = 241D18 ] && [ "$colours" -gt 8 ] && break
  sleep 0.1
done
[ "${background:0:6}" = 241D18 ] || fail "the window shows #$background, not the interface"
[ "$colours" -gt 8 ] || fail "the interface shows no text ($colours colours)"

kill -TERM $pid
status=0
wait $pid || status=$?
trap - EXIT
[ $status = 0 ] || fail "exit status $status after the termination request"
grep -q "Setting up application" "$work/out.log" || fail "no set-up record"
[ "$(cat "$work/data/org.tarvenel.app/engines/engines.json")" = "[]" ] || fail "engines.json missing"
echo "window shown at ${x},${y} ${w}x${h}; screenshot in $work/window.png"
