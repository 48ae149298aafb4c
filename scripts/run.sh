#!/usr/bin/env bash
# Installs what is needed, makes a Release build and starts the application.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENEL_BENCH=OFF
cmake --build "$build" --target tarvenel -j"$(nproc)"
exec "$build/src/tarvenel" "$@"
