#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh"
status=0
# Every parser's fuzz target for a few seconds, in a clang build of its own,
# side by side with the main tree's tests: its build computes while those
# tests mostly wait (on Wine, on time-outs). Its output follows theirs.
fuzz_log=$(mktemp)
trap 'rm -f "$fuzz_log"' EXIT
bash "$here/scripts/fuzz.sh" >"$fuzz_log" 2>&1 &
fuzz=$!
ctest --test-dir "$build" --output-on-failure -j"${JOBS:-$(nproc)}" -LE e2e || status=1
wait "$fuzz" || status=1
cat "$fuzz_log"
# The flow and platform tests once more under ThreadSanitizer.
bash "$here/scripts/tsan.sh" || status=1
# The end-to-end tests drive a real browser on a virtual display each, two
# at a time.
ctest --test-dir "$build" --output-on-failure -j2 -L e2e || status=1
exit $status
