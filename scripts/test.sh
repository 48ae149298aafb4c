#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the unit and integration
# tests under AddressSanitizer and UndefinedBehaviorSanitizer (g++), the libraries and the
# asynchronous core under ThreadSanitizer (g++), then the fuzz targets of the platform
# libraries under ASan and UBSan (clang, libFuzzer). Both g++ builds also repeat the
# asynchronous tests under deliberate CPU contention (scripts/stress.sh). The runtime stays
# out of the clang build: clang 14 cannot compile Asio's coroutines against libstdc++ 12.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
export PATH="$PATH:/usr/games"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/scripts/tsan.supp"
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

# ThreadSanitizer: only the libraries and the core with their tests, no interface, window
# or benchmarks. Tests of the targets not built here register as *_NOT_BUILT.
tsan="$top/build/tsan"
cmake -S "$top" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVENEL_TSAN=ON \
  -DTARVENEL_BENCH=OFF
cmake --build "$tsan" -j"$jobs" --target runtime_tests uci_tests sql_tests core_tests \
  chess_tests db_commands_test db_search_test fs_tests oauth_tests
ctest --test-dir "$tsan" --output-on-failure -j"$jobs" -LE '^(fuzz|ui|window)$' -E '_NOT_BUILT$'
bash "$top/scripts/stress.sh" "$tsan" 3  # TSan runs each round several times slower

fuzz="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVENEL_SANITIZE=ON -DTARVENEL_FUZZ=ON -DTARVENEL_APP=OFF -DTARVENEL_BENCH=OFF \
  -DTARVENEL_SKIP_LIBS=runtime
cmake --build "$fuzz" -j"$jobs"
ctest --test-dir "$fuzz" --output-on-failure -j"$jobs"
