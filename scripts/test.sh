#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: first the quick checks,
# then the unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (g++), the libraries and the core's asynchronous tests under ThreadSanitizer (g++), each
# sanitizer build's asynchronous tests repeated under deliberate CPU contention
# (scripts/stress.sh), then the fuzz targets of the platform libraries (clang, libFuzzer).
# The runtime stays out of the clang build: clang 14 cannot compile Asio's coroutines against
# libstdc++ 12. Every build treats warnings as errors (CMakePresets.json).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
export PATH="$PATH:/usr/games"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/scripts/tsan.supp"
jobs=$(nproc)
step_start=$SECONDS
step() { echo "$1: $((SECONDS - step_start)) s"; step_start=$SECONDS; }

# The quick checks, before the long builds so that a slip fails in seconds: the layout
# (scripts/format.sh), clang-tidy on the files this change touches (scripts/tidy.sh; it reads
# the compile commands, so the test build is configured first), ESLint over the interface.
bash scripts/format.sh --check
step "format check"
cmake --preset test
bash scripts/tidy.sh build/test
step "clang-tidy"
(cd ui && npm run --silent lint)
step "ESLint"

cmake --build --preset test -j"$jobs"
step "sanitizer build"
# The unit tests all at once; then the browser and window tests, which drive a real browser
# or window against the core and would starve beside a full load. Each of those reserves the
# processors it needs (PROCESSORS), so on two cores they run one at a time.
ctest --preset test -j"$jobs" -LE '^(fuzz|ui|window)$'
ctest --preset test -j"$jobs" -L '^(ui|window)$'
bash scripts/stress.sh build/test 10
step "sanitizer tests"

# ThreadSanitizer: only the test programs of the libraries and of the core's asynchronous
# parts are built (the preset names them); the others' entries are skipped.
cmake --preset tsan
cmake --build --preset tsan -j"$jobs"
step "thread sanitizer build"
ctest --preset tsan -j"$jobs"
bash scripts/stress.sh build/tsan 5
step "thread sanitizer tests"

cmake --preset fuzz
cmake --build --preset fuzz -j"$jobs"
ctest --preset fuzz -j"$jobs"
step "fuzz"
