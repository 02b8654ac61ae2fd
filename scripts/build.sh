#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $BUILD_DIR), with $JOBS
# jobs at a time (default: one per processor): everything, or only the
# target $BUILD_TARGET names (scripts/run.sh builds "runnable").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j"${JOBS:-$(nproc)}" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
