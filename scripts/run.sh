#!/usr/bin/env bash
# Installs what is needed, makes a Release build and starts the application.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
cd "$top"
cmake --preset release
cmake --build --preset release -j"$(nproc)"
exec "$top/build/release/src/tarvenel" "$@"
