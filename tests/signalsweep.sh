#!/usr/bin/env bash
# The full sweep: SIGTERM at every instruction of a good run from main's
# entry, not only the sampled ones the test suite takes. Slow (each instant is
# single-stepped from the start); the shards run side by side.
# Usage: tests/signalsweep.sh [build directory, default build/default]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$top/build/default}")"
test="$build/tests/signalinstants_test"
[ -x "$test" ] || { echo "build the tests first: $test is missing" >&2; exit 2; }
export CELLREPORT_INSTANT_STRIDE=1
pids=()
for shard in 0 1 2 3 4 5 6 7; do
  "$test" --gtest_filter="Signalinstants/SigtermInAGoodRun.ReportedOnceWherever/$shard" >"$build/sweep.$shard.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
grep -h -E '^\[  (PASSED|FAILED) |Failure|at instruction' "$build"/sweep.*.log
exit $status
