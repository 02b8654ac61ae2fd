#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service core on the default
# machine root ($WINEPREFIX, else ~/.wine).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh"
exec "${BUILD_DIR:-$here/build}/tools/runcore/quenlo-runcore" "$@"
