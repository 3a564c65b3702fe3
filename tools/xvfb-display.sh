#!/usr/bin/env bash
# A virtual X display for the Windows window tests under Wine.
#   xvfb-display.sh start DIR   writes the display's name to DIR/display: $DISPLAY
#                               when set, else that of an Xvfb started here
#                               (its process id in DIR/xvfb.pid)
#   xvfb-display.sh stop DIR    stops the Xvfb that start started, if any
set -euo pipefail
action=${1:-} dir=${2:-}
[ -n "$action" ] && [ -n "$dir" ] || { echo "usage: xvfb-display.sh start|stop DIR" >&2; exit 2; }
mkdir -p "$dir"

stop() {
  [ -f "$dir/xvfb.pid" ] || return 0
  local pid
  pid=$(cat "$dir/xvfb.pid")
  rm -f "$dir/xvfb.pid" "$dir/display"
  # Only the server this script started: the command name must still match.
  [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = Xvfb ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

case $action in
  start)
    stop
    if [ -n "${DISPLAY:-}" ]; then
      echo "$DISPLAY" >"$dir/display"
      echo "xvfb-display.sh: using DISPLAY=$DISPLAY"
      exit 0
    fi
    command -v Xvfb >/dev/null || { echo "xvfb-display.sh: Xvfb is not installed (package xvfb)" >&2; exit 1; }
    rm -f "$dir/displayfd"
    # Xvfb picks a free display number and writes it to fd 3 once it accepts
    # connections. It runs on in a session of its own, detached from the
    # test's output (CTest waits for that to close).
    setsid Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset \
      3>"$dir/displayfd" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    for _ in $(seq 100); do
      if [ -s "$dir/displayfd" ]; then
        echo ":$(tr -d '[:space:]' <"$dir/displayfd")" >"$dir/display"
        echo "xvfb-display.sh: Xvfb on $(cat "$dir/display") (process $(cat "$dir/xvfb.pid"))"
        exit 0
      fi
      kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "xvfb-display.sh: Xvfb did not start within 10 s:" >&2
    cat "$dir/xvfb.log" >&2 || true
    stop
    exit 1
    ;;
  stop) stop ;;
  *) echo "usage: xvfb-display.sh start|stop DIR" >&2; exit 2 ;;
esac
