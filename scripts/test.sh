#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: first the quick checks,
# then the unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (g++), then the fuzz targets of the platform libraries under the same sanitizers (clang,
# libFuzzer). The runtime stays out of the clang build: clang 14 cannot compile Asio's
# coroutines against libstdc++ 12. Both builds treat warnings as errors (CMakePresets.json).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
export PATH="$PATH:/usr/games"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
jobs=$(nproc)

# The quick checks, before the long builds so that a slip fails in seconds: the layout
# (scripts/format.sh), clang-tidy on the files this change touches (scripts/tidy.sh; it reads
# the compile commands, so the test build is configured first), ESLint over the interface.
checks_start=$SECONDS
bash scripts/format.sh --check
echo "format check: $((SECONDS - checks_start)) s"
cmake --preset test
step_start=$SECONDS
bash scripts/tidy.sh build/test
echo "clang-tidy: $((SECONDS - step_start)) s"
step_start=$SECONDS
(cd ui && npm run --silent lint)
echo "ESLint: $((SECONDS - step_start)) s; all checks: $((SECONDS - checks_start)) s"

build="$top/build/test"
cmake --build --preset test -j"$jobs"
ctest --preset test -j"$jobs"

fuzz="$top/build/fuzz"
cmake --preset fuzz
cmake --build --preset fuzz -j"$jobs"
ctest --preset fuzz -j"$jobs"
