#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program against the
# stand-in servers on 127.0.0.1: the stand-in starts first, the machine root
# is pointed at it ("ClientLink URL" and "UI URL"), and the program's window
# shows the stand-in's page. Ctrl+C, SIGTERM, SIGHUP (the terminal closed) and
# the end of an optional number of seconds all end the program as its Exit
# does; the script then ends with the program's exit code.
#
# The machine root is $WINEPREFIX when set. Otherwise it is a Wine prefix of
# the run's own in the build folder (build/demo-prefix) with two demo
# programs installed, whose next versions the stand-in offers as real
# Windows Installer packages (scripts/demo.sh). Without Wine or wixl there is
# no demo: the root is ~/.wine (or $WINEPREFIX) and the stand-in's built-in
# catalogue is offered.
#
# Without a display the program runs on a virtual one (xvfb-run), in a
# session of its own so that no signal of the terminal reaches that display:
# it lasts until the program has ended.
# QUENLO_STANDIN_PORT picks the stand-in's port (default: any free one).
# QUENLO_RUN_BUILT=1 skips installing and building (the build in $BUILD_DIR
# is run as it is).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
seconds=${1:-}
if [[ ${QUENLO_RUN_BUILT:-} != 1 ]]; then
  bash "$here/scripts/deps.sh"
  # Only what the run runs; the test command builds the test programs.
  BUILD_TARGET=runnable bash "$here/scripts/build.sh"
fi

catalogue=()
if offer=$(bash "$here/scripts/demo.sh" "$build"); then
  catalogue=(--catalogue "$offer")
  [[ -n ${WINEPREFIX:-} ]] || export WINEPREFIX=$build/demo-prefix
fi
echo "Machine root: ${WINEPREFIX:-$HOME/.wine}"

standin_out=$(mktemp)
"$build/tools/standin/quenlo-standin" "${QUENLO_STANDIN_PORT:-0}" "${catalogue[@]}" >"$standin_out" &
standin=$!
# The stand-in may have gone already (Ctrl+C reaches it too).
trap 'kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true; rm -f "$standin_out"' EXIT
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
# The program's process id, for the signals below: the program itself, or
# the one whose id it wrote on the virtual display.
pid_file=$(mktemp)
run=(sh -c 'echo $$ >"$0"; exec "$@"' "$pid_file" "$program")
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display: the window opens on a virtual one (README: seeing the window without a display)."
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
  run=(setsid -w xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "${run[@]}")
fi
# Every way to end the program is its Exit (SIGTERM). It runs in the
# background of this script, which waits for it to end (and for its display
# to go) and only then ends itself.
"${run[@]}" &
started=$!
# Sends SIGTERM to the program, once it has written its id.
end_program() {
  (
    for _ in $(seq 600); do
      pid=$(cat "$pid_file" 2>/dev/null) || true
      if [[ -n $pid ]]; then
        kill -TERM "$pid" 2>/dev/null || true
        exit 0
      fi
      kill -0 "$started" 2>/dev/null || exit 0
      sleep 0.1
    done
  ) &
}
trap end_program INT TERM HUP
limit=
if [[ -n $seconds ]]; then
  (sleep "$seconds" && end_program) &
  limit=$!
fi
# A signal cuts `wait` short; the program then still ends in order.
while kill -0 "$started" 2>/dev/null; do wait "$started" || true; done
status=0
wait "$started" || status=$?
# The time limit's sleep goes with its watcher.
if [[ -n $limit ]]; then
  pkill -P "$limit" 2>/dev/null || true
  kill "$limit" 2>/dev/null || true
fi
rm -f "$pid_file"
exit "$status"
