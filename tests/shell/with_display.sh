#!/usr/bin/env bash
# Runs a command under a private X server (1280 x 1024) with a small window manager. The
# command starts once the window manager has announced itself on the root window: a window
# mapped before that is placed by no one and its state requests (keep above) go unanswered.
# The wait has no limit of its own; a window manager that ends first fails the run.
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    if ! kill -0 "$wm" 2>/dev/null; then
      echo "with_display: the window manager ended before it took the screen" >&2
      exit 1
    fi
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  exit "$status"' with_display "$@"
