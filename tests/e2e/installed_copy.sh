#!/bin/bash
# Installs the build into a temporary folder (cmake --install), checks that
# each part lies where the program finds it, and runs the end-to-end road
# (the product road, installers through Wine ending with 1603 and 3010, and
# the cleaner page) from that copy.
#   installed_copy.sh BUILD_DIR E2E_TESTS
set -euo pipefail
build=$1
e2e=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quenlo-installed.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > "$prefix/install.log"
for part in bin/Kestrane.Vistal.Main bin/quenlo-standin lib/quenlo/url_cache_reader; do
  [ -x "$prefix/$part" ] || { echo "not installed: $part"; exit 1; }
done
windows=()
for program in exit_code_relay reg_hand_over; do
  [ -f "$build/main/$program.exe" ] && windows+=("bin/$program.exe")
done
for part in lib/quenlo/libKestrane.Vistal.Flow.so lib/quenlo/libTydra_SDK.so bin/eng_tydra.ini "${windows[@]}"; do
  [ -f "$prefix/$part" ] || { echo "not installed: $part"; exit 1; }
done
# The program takes its flow library from the copy, never from the build.
flow=$(ldd "$prefix/bin/Kestrane.Vistal.Main" | awk '/libKestrane.Vistal.Flow.so/ {print $3}')
[ "$(realpath "$flow")" = "$(realpath "$prefix/lib/quenlo/libKestrane.Vistal.Flow.so")" ] || { echo "flow library from: $flow"; exit 1; }

QUENLO_E2E_PROGRAM="$prefix/bin/Kestrane.Vistal.Main" "$e2e" \
  --gtest_filter='ProductRoadTest.ScanUpdateFromThePageInstallRescanAndUninstall:CleanerPageTest.EachCategoryIsScannedAndShownAndTheCleanRemovesExactlyWhatWasFound:ExitCodeRoadTest.InstallersEndingWith1603And3010AreJudgedOnTheirWholeCode' \
  | tee "$prefix/e2e.log"
grep -q '\[  PASSED  \] 3 tests' "$prefix/e2e.log" || { echo "the road's three tests did not all run and pass"; exit 1; }
