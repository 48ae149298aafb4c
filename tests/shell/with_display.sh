#!/usr/bin/env bash
# Runs a command under a private X server (1280 x 1024) with a small window manager. The X
# server picks its own free display (-displayfd): xvfb-run's own choice races another
# xvfb-run started at the same moment, and both then use one display. Even so, when many
# tests start and end servers at once, a new server can lose its socket to the clean-up of
# one that is ending, and then no client reaches it: such a start is retried. The command
# starts once the window manager has announced itself on the root window: a window mapped
# before that is placed by no one and its state requests (keep above) go unanswered. The waits
# have no limit of their own; a server or window manager that ends first fails the attempt.
set -euo pipefail
dir=$(mktemp -d)
xvfb= wm=
stop_display() {
  for pid in $wm $xvfb; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  xvfb= wm=
}
trap 'stop_display; rm -rf "$dir"' EXIT

# Starts the server and the window manager; fails, leaving the reason in $dir/why.
start_display() {
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
  xvfb=$!
  until [[ $(wc -l <"$dir/display") -ge 1 ]]; do
    if ! kill -0 "$xvfb" 2>/dev/null; then
      { echo "the X server ended before it took a display:"; cat "$dir/server.log"; } >"$dir/why"
      return 1
    fi
    sleep 0.05
  done
  export DISPLAY=:$(head -1 "$dir/display")
  openbox --sm-disable >"$dir/wm.log" 2>&1 &
  wm=$!
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    if ! kill -0 "$wm" 2>/dev/null; then
      { echo "the window manager ended before it took the screen ($DISPLAY):"; cat "$dir/wm.log" "$dir/server.log"; } >"$dir/why"
      return 1
    fi
    sleep 0.05
  done
}

unset XAUTHORITY
for attempt in 1 2 3 4 5; do
  start_display && break
  stop_display
  if ((attempt == 5)); then
    echo "with_display: $(cat "$dir/why")" >&2
    exit 1
  fi
done
status=0
"$@" || status=$?
exit "$status"
