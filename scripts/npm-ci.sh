#!/usr/bin/env bash
# Installs the interface's npm packages from its lock file, unless node_modules already holds
# that very lock file's packages: the quick checks and the CMake build both call it, and a
# second `npm ci` would only delete and fetch the same packages again.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../ui" && pwd)
installed="$ui/node_modules/.installed-package-lock.json"
if cmp -s "$ui/package-lock.json" "$installed"; then exit 0; fi
cd "$ui"
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$installed"
