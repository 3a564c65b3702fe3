#!/usr/bin/env bash
# The display and the Wine prefix of the Windows window tests.
#
#   wine_display.sh start DIR [PROGRAM.exe ARGS...]
#                               a display: $DISPLAY when set, else an Xvfb
#                               started here (tools/lib/display.sh); its
#                               name goes to DIR/display. Then the prefix
#                               DIR/wineprefix, made when missing, with its
#                               Wine server kept running until stop, and
#                               PROGRAM run there once, detached from this
#                               script's output: a program that opens a window
#                               starts the prefix's desktop and services, which
#                               run on until stop. (Started by a test instead,
#                               they would hold on to its output, and CTest
#                               waits for that to close.)
#   wine_display.sh stop DIR    ends the prefix's Wine programs and server and
#                               the Xvfb that start started
#
# tools/wine_run.sh runs a program there when ALLOCA64_DISPLAY_DIR=DIR.
#
# Every wait has a time limit: start fails, never hangs, and a prefix left
# half made by an interrupted start is made again (tools/wine_run.sh). What an
# earlier start left running (its Xvfb, a persistent Wine server) is ended
# first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:-} dir=${2:-}
[ -n "$action" ] && [ -n "$dir" ] || { echo "usage: wine_display.sh start|stop DIR" >&2; exit 2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# shellcheck source=tools/lib/display.sh
source "$here/lib/display.sh"
stop() {
  if [ -d "$dir/wineprefix" ] && command -v wineserver >/dev/null; then
    WINEPREFIX=$dir/wineprefix timeout 30 wineserver -k >/dev/null 2>&1 || true
  fi
  # The Xvfb that start started, if it did (it runs on detached from the
  # test's output, which CTest waits for to close).
  display_stop "$dir"
  rm -f "$dir/display"
}

start_xvfb() {
  display_start "$dir" || return 1
  echo "wine_display.sh: Xvfb on $DISPLAY (process $(cat "$dir/xvfb.pid"))"
}

shift 2 || true
case $action in
  start)
    stop
    if [ -n "${DISPLAY:-}" ]; then
      echo "$DISPLAY" >"$dir/display"
      echo "wine_display.sh: using DISPLAY=$DISPLAY"
    else
      start_xvfb || { stop; exit 1; }
    fi
    # Every test program would otherwise start the Wine server afresh (it
    # ends a few seconds after its last program).
    ALLOCA64_DISPLAY_DIR=$dir "$here/wine_run.sh" --prepare || { stop; exit 1; }
    WINEPREFIX=$dir/wineprefix timeout 60 wineserver -p </dev/null >/dev/null 2>&1 ||
      { echo "wine_display.sh: the Wine server did not start" >&2; stop; exit 1; }
    if [ $# -gt 0 ]; then
      ALLOCA64_DISPLAY_DIR=$dir setsid timeout 300 "$here/wine_run.sh" "$@" </dev/null >"$dir/warm-up.log" 2>&1 ||
        { echo "wine_display.sh: $1 failed or took over 300 s (see $dir/warm-up.log):" >&2
          tail -n 20 "$dir/warm-up.log" >&2 || true
          stop; exit 1; }
    fi
    ;;
  stop) stop ;;
  *) echo "usage: wine_display.sh start|stop DIR" >&2; exit 2 ;;
esac
