#!/usr/bin/env bash
# Runs a command with a real secret store of its own: a private D-Bus session in which
# gnome-keyring-daemon serves an unlocked keyring kept in a fresh folder, removed afterwards.
set -euo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/tarvenel-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
status=0
dbus-run-session -- bash -c '
  set -euo pipefail
  printf "%s" tarvenel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon owns the store'"'"'s name on the bus once it serves; waited for, so that no call
  # starts a second daemon through bus activation.
  owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"
  }
  for _ in $(seq 1200); do owned && break; sleep 0.05; done
  owned || { echo "with_keyring: the secret store did not start" >&2; exit 1; }
  exec "$@"' with_keyring "$@" || status=$?
exit "$status"
