#!/usr/bin/env bash
# A virtual X display (Xvfb) and, when asked, a window manager on it
# (openbox), for the scripts and tests that drive the program's window
# where there is no display. Everything is kept in a directory of the
# caller's, so that one process can start a display and another stop it.
#
# Sourced (source tools/lib/display.sh), it defines:
#   display_start DIR [WxH]  starts Xvfb on a free display number, with a
#                            screen of W x H pixels (1600x1200 unless
#                            given), and waits until it accepts
#                            connections; exports DISPLAY.
#                            DIR/display holds its name (":N"), DIR/xvfb.pid
#                            its process id, DIR/xvfb.log its output.
#   display_start_wm DIR [RC_XML]
#                            starts openbox on DIR's display (RC_XML: its
#                            configuration instead of the system's) and waits
#                            until it manages the screen (DIR/openbox.pid,
#                            DIR/openbox.log).
#   display_stop DIR         ends the window manager and the Xvfb started for
#                            DIR: those processes only (their ids kept in DIR,
#                            their command names checked).
# Run as a program, the same for callers that are not shell scripts:
#   tools/lib/display.sh start DIR [WxH] | wm DIR [RC_XML] | stop DIR
#
# Both run detached from the caller (a session of their own, no standard
# input or output), so that a test's output closes when the test ends; every
# wait has a time limit: a start fails, never hangs, and stops what it
# started. The display is 24-bit, local connections only, and is not reset
# when its last client leaves.

# Waits up to 30 s for FILE to exist and be non-empty while process PID
# runs; 1 when it does not come.
display_wait_for_() {
  local file=$1 pid=$2
  for _ in $(seq 300); do
    [ -s "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Ends the process whose id DIR/NAME.pid holds, if it still runs COMMAND.
display_end_() {
  local pidfile=$1/$2.pid command=$3 pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = "$command" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

display_start() {
  local dir=$1 screen=${2:-1600x1200}
  command -v Xvfb >/dev/null || { echo "display.sh: Xvfb is not installed (package xvfb)" >&2; return 1; }
  mkdir -p "$dir"
  display_stop "$dir"
  # Xvfb picks a free display number and writes it to fd 3 once it accepts
  # connections.
  setsid Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset \
    3>"$dir/displayfd" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  if ! display_wait_for_ "$dir/displayfd" "$(cat "$dir/xvfb.pid")"; then
    echo "display.sh: Xvfb did not start within 30 s:" >&2
    cat "$dir/xvfb.log" >&2 || true
    display_stop "$dir"
    return 1
  fi
  echo ":$(tr -d '[:space:]' <"$dir/displayfd")" >"$dir/display"
  DISPLAY=$(cat "$dir/display")
  export DISPLAY
}

display_start_wm() {
  local dir=$1 rc=${2:-}
  command -v openbox >/dev/null || { echo "display.sh: openbox is not installed (package openbox)" >&2; return 1; }
  [ -s "$dir/display" ] || { echo "display.sh: no display in $dir (display_start first)" >&2; return 1; }
  local options=(--sm-disable --startup "touch $dir/openbox.ready")
  [ -z "$rc" ] || options+=(--config-file "$rc")
  rm -f "$dir/openbox.ready"
  # openbox runs its start-up command once it manages the screen.
  DISPLAY=$(cat "$dir/display") setsid openbox "${options[@]}" </dev/null >"$dir/openbox.log" 2>&1 &
  echo $! >"$dir/openbox.pid"
  local pid
  pid=$(cat "$dir/openbox.pid")
  for _ in $(seq 300); do
    [ -e "$dir/openbox.ready" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "display.sh: openbox did not start within 30 s:" >&2
  cat "$dir/openbox.log" >&2 || true
  display_end_ "$dir" openbox openbox
  return 1
}

display_stop() {
  local dir=$1
  [ -d "$dir" ] || return 0
  display_end_ "$dir" openbox openbox
  display_end_ "$dir" xvfb Xvfb
  rm -f "$dir/display" "$dir/displayfd" "$dir/openbox.ready"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  action=${1:-} dir=${2:-}
  usage="usage: display.sh start DIR [WxH] | wm DIR [RC_XML] | stop DIR"
  [ -n "$dir" ] || { echo "$usage" >&2; exit 2; }
  case $action in
    start) display_start "$dir" "${3:-}" ;;
    wm) display_start_wm "$dir" "${3:-}" ;;
    stop) display_stop "$dir" ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
fi
