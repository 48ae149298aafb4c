#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the unit and integration
# tests under AddressSanitizer and UndefinedBehaviorSanitizer (g++), with the asynchronous
# tests repeated under deliberate CPU contention (scripts/stress.sh), then the fuzz targets of
# the platform libraries under the same sanitizers (clang, libFuzzer). A ThreadSanitizer build
# (-DTARVENEL_TSAN=ON) runs the same way by hand; it is not part of this run yet. The runtime stays
# out of the clang build: clang 14 cannot compile Asio's coroutines against libstdc++ 12.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
export PATH="$PATH:/usr/games"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
jobs=$(nproc)

build="$top/build/test"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVENEL_SANITIZE=ON
cmake --build "$build" -j"$jobs"
# The unit tests all at once; then the browser and window tests, which drive a real browser
# or window against the core and would starve beside a full load. Each of those reserves the
# processors it needs (PROCESSORS), so on two cores they run one at a time.
ctest --test-dir "$build" --output-on-failure -j"$jobs" -LE '^(fuzz|ui|window)$'
ctest --test-dir "$build" --output-on-failure -j"$jobs" -L '^(ui|window)$'
bash "$top/scripts/stress.sh" "$build" 10

fuzz="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVENEL_SANITIZE=ON -DTARVENEL_FUZZ=ON -DTARVENEL_APP=OFF -DTARVENEL_BENCH=OFF \
  -DTARVENEL_SKIP_LIBS=runtime
cmake --build "$fuzz" -j"$jobs"
ctest --test-dir "$fuzz" --output-on-failure -j"$jobs"
