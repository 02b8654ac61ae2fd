#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan on)
# and runs each for a fixed time from its seeds in tests/fuzz/corpus, $JOBS
# targets at a time (default: one per processor). New inputs go to a
# temporary folder, never into the tree. Without clang it says so and does
# nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-5}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed, no fuzz targets run"
  exit 0
fi
# -O1 with line tables, as libFuzzer's targets are usually built: enough
# for the sanitizers' reports, in less build time than the main tree's flags.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DQUENLO_FUZZ=ON -DQUENLO_SANITIZE=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target fuzz_targets
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each target runs on one core: $JOBS of them side by side.
run_target() {
  local target=$1 seeds=$2
  mkdir -p "$work/$target" "$work/$target.found"
  if (cd "$work/$target.found" && "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=0 "$work/$target" "$seeds" >"$work/$target.log" 2>&1); then
    touch "$work/$target.passed"
  fi
}
running=0
for seeds in "$here"/tests/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  echo "fuzz: $target for ${seconds}s"
  if ((running >= ${JOBS:-$(nproc)})); then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" "$seeds" &
  running=$((running + 1))
done
wait
passed=0
failed=0
for seeds in "$here"/tests/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  if [[ -e "$work/$target.passed" ]]; then
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  echo "fuzz: $target broke a rule:"
  tail -n 40 "$work/$target.log"
  mkdir -p "$here/build-fuzz-findings"
  cp "$work/$target.found"/* "$here/build-fuzz-findings/" 2>/dev/null || true
done
if ((failed > 0)); then
  echo "fuzz: $failed of $((passed + failed)) targets broke a rule (inputs in build-fuzz-findings/)"
  exit 1
fi
echo "fuzz: all $passed targets ran ${seconds}s each without a finding"
