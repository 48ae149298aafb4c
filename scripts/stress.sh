#!/usr/bin/env bash
# Repeats the asynchronous tests of one sanitizer build while more busy threads than cores
# compete for the processors. A completion on one worker racing a cancellation or a resumption
# on another needs a thread to be preempted at the wrong instant: a quiet machine almost never
# does that, a crowded one does it within a few hundred rounds. Stops at the first failure or
# sanitizer report (each sanitizer build ends the process at its first report).
#   stress.sh BUILD_DIR ROUNDS    (ROUNDS of the whole runtime; ten times as many of its timed waits)
set -euo pipefail
build=$1
rounds=$2
# A ThreadSanitizer build needs the suppressions; these are the tsan test preset's options.
suppressions=$(cd "$(dirname "$0")" && pwd)/tsan.supp
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$suppressions}

busy=()
stop_busy() { if ((${#busy[@]})); then kill "${busy[@]}" 2>/dev/null || true; fi; }
trap stop_busy EXIT
for _ in $(seq $(($(nproc) + 2))); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done

# The executable below the build, its gtest filter and how often to repeat it.
run() {
  local binary=$build/$1 filter=$2 repeat=$3
  echo "stress: $1 --gtest_filter=$filter x$repeat"
  "$binary" --gtest_filter="$filter" --gtest_repeat="$repeat" --gtest_fail_fast --gtest_brief=1
}
# The whole runtime but the engine handshake (a real engine's start-up dominates a round),
# then the timed and cancelled waits, where completions race cancellations, far more often.
run tests/runtime/runtime_tests '-Process.EngineHandshakeWithTimeLimit' "$rounds"
run tests/runtime/runtime_tests \
  'Oneshot.TimedOut*:Timer.*:Semaphore.CancelledWaitTakesNoPermit:AsyncMutex.TryLockAndTimedWaitsWhileHeld:Process.SilentEngine*' \
  $((rounds * 10))
# The core's engine and sign-in tests, which wait on child processes and servers with limits.
if [[ -x $build/tests/chess/chess_tests ]]; then
  run tests/chess/chess_tests 'EngineProcessTest.*:EngineConfigTest.*' "$rounds"
fi
if [[ -x $build/tests/oauth/oauth_tests ]]; then
  run tests/oauth/oauth_tests '*' "$rounds"
fi
