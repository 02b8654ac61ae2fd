#!/usr/bin/env bash
# Builds the flow and platform tests (the libraries with threads of their
# own) with ThreadSanitizer in a build folder of their own and runs them.
# A report of a data race, a lock-order inversion or a thread leak fails the
# run; reports from inside the system's libraries are kept out by
# tests/tsan.supp.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$here/build-tsan}
# -O1 with line tables: what the sanitizer's reports need, in less build
# time than the main tree's flags.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLO_TSAN=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target flow_tests platform_tests
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 die_after_fork=0 suppressions=$here/tests/tsan.supp"
ctest --test-dir "$build" --output-on-failure -j"${JOBS:-$(nproc)}" -L '^(flow|platform)$'
