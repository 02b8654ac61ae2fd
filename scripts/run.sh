#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program against the
# stand-in servers on 127.0.0.1: the stand-in starts first, the machine root
# is pointed at it ("ClientLink URL" and "UI URL"), and the program's window
# shows the stand-in's page. Ctrl+C ends the program as its Exit does; an
# optional number of seconds ends it by itself after that time.
#
# The machine root is $WINEPREFIX when set. Otherwise it is a Wine prefix of
# the run's own in the build folder (build/demo-prefix) with two demo
# programs installed, whose next versions the stand-in offers as real
# Windows Installer packages (scripts/demo.sh). Without Wine or wixl there is
# no demo: the root is ~/.wine (or $WINEPREFIX) and the stand-in's built-in
# catalogue is offered.
#
# Without a display the program runs on a virtual one (xvfb-run).
# QUENLO_STANDIN_PORT picks the stand-in's port (default: any free one).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
seconds=${1:-}
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh"

catalogue=()
if offer=$(bash "$here/scripts/demo.sh" "$build"); then
  catalogue=(--catalogue "$offer")
  [[ -n ${WINEPREFIX:-} ]] || export WINEPREFIX=$build/demo-prefix
fi
echo "Machine root: ${WINEPREFIX:-$HOME/.wine}"

standin_out=$(mktemp)
"$build/tools/standin/quenlo-standin" "${QUENLO_STANDIN_PORT:-0}" "${catalogue[@]}" >"$standin_out" &
standin=$!
trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null; rm -f "$standin_out"' EXIT
for _ in $(seq 100); do
  base=$(head -n1 "$standin_out")
  [[ -n $base ]] && break
  kill -0 "$standin" 2>/dev/null || { echo "The stand-in did not start." >&2; exit 1; }
  sleep 0.1
done
[[ -n ${base:-} ]] || { echo "The stand-in did not answer." >&2; exit 1; }
echo "Stand-in: $base (its page: $base/ui/, the page's records: $base/ui/log)"

program=$build/main/Kestrane.Vistal.Main
# Requests to any host but loopback fail without a name lookup.
export QUENLO_LOOPBACK_ONLY=1
"$program" --use-standin="$base"

# Chromium refuses its sandbox to the root user.
[[ $(id -u) -ne 0 ]] || export QTWEBENGINE_DISABLE_SANDBOX=1
run=("$program")
[[ -z $seconds ]] || run=(timeout -s TERM "$seconds" "${run[@]}")
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display: the window opens on a virtual one (README: seeing the window without a display)."
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
fi
status=0
"${run[@]}" || status=$?
# The time limit's end is the program's own Exit.
[[ -n $seconds && $status -eq 124 ]] && status=0
exit "$status"
