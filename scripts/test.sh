#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: first the quick checks,
# then the unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (g++) with the asynchronous tests repeated under deliberate CPU contention
# (scripts/stress.sh), then the libraries' and the core's threaded tests under
# ThreadSanitizer (the tsan presets) with their own contention run, then the fuzz targets of
# the platform libraries (clang, libFuzzer). The runtime stays out of the clang build: clang 14
# cannot compile Asio's coroutines against libstdc++ 12. Every build treats warnings as
# errors (CMakePresets.json).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
export PATH="$PATH:/usr/games"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
jobs=$(nproc)
# Each step prints its wall time and the processor time of the work it waited for (this
# shell's reaped children, from /proc): on a machine with N cores a step takes at least its
# processor time over N, which tells a small machine's time from a big one's run.
ticks=$(getconf CLK_TCK)
processor_seconds() { awk -v ticks="$ticks" '{ print int(($16 + $17) / ticks) }' /proc/$$/stat; }
step_start=$SECONDS
step_processor=$(processor_seconds)
step() {
  local now
  now=$(processor_seconds)
  echo "$1: $((SECONDS - step_start)) s, $((now - step_processor)) processor s"
  step_start=$SECONDS
  step_processor=$now
}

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
ctest --test-dir build/test --output-on-failure -j"$jobs" -LE '^(fuzz|ui|window)$'
# ESLint and Prettier ran among the quick checks, so their ctest entries are left out here.
ctest --test-dir build/test --output-on-failure -j"$jobs" -L '^(ui|window)$' -E '^ui_(lint|format)$'
bash scripts/stress.sh build/test 10
step "sanitizer tests"

# ThreadSanitizer over the libraries' tests and the core's threaded ones: the programs of the
# tsan build preset only (the command layer, engine, search, import and download tests), so
# the cold build stays within the CI budget. Left out here, and run by `ctest --preset tsan`:
# the import case that cuts 5 MiB into pieces. Its volume runs in oneTBB's pipeline stages,
# whose reports are suppressed (a worker's stack passes through libtbb, see scripts/tsan.supp),
# so here it costs six minutes on two cores and can report nothing the smaller import cases
# cannot; the AddressSanitizer build above runs it. Two contention rounds, not ten: a round
# costs about three times as much here, and a race report needs no lucky preemption.
tsan_skipped='^Import[.]LargeInputsSplitForTheParsersOnlyBetweenGames$'
cmake --preset tsan
cmake --build --preset tsan -j"$jobs"
# -E replaces the preset's exclusion, so it repeats that of the programs left unbuilt.
ctest --preset tsan -j"$jobs" -E "_NOT_BUILT\$|$tsan_skipped"
bash scripts/stress.sh build/tsan 2
step "thread sanitizer"

# The fuzz targets only (the fuzz presets): the libraries' unit tests ran above under g++'s
# AddressSanitizer and UndefinedBehaviorSanitizer, and a clang build of them only repeated
# those runs.
cmake --preset fuzz
cmake --build --preset fuzz -j"$jobs"
ctest --preset fuzz -j"$jobs"
step "fuzz"
