#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan on)
# and runs each for a fixed time from its seeds in tests/fuzz/corpus. New
# inputs go to a temporary folder, never into the tree. Without clang it
# says so and does nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-5}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed, no fuzz targets run"
  exit 0
fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENLO_FUZZ=ON -DQUENLO_SANITIZE=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target fuzz_targets
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
for seeds in "$here"/tests/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  mkdir -p "$work/$target"
  echo "fuzz: $target for ${seconds}s"
  if (cd "$work" && "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$work/$target" "$seeds" >"$work/$target.log" 2>&1); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    tail -n 40 "$work/$target.log"
    mkdir -p "$here/build-fuzz-findings"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$here/build-fuzz-findings/" 2>/dev/null || true
  fi
done
if ((failed > 0)); then
  echo "fuzz: $failed of $((passed + failed)) targets broke a rule (inputs in build-fuzz-findings/)"
  exit 1
fi
echo "fuzz: all $passed targets ran ${seconds}s each without a finding"
