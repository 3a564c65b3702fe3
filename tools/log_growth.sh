#!/usr/bin/env bash
# Measures how the resident memory of the real program grows with its log,
# which it never empties. The program (build/app/alloca64, or the Windows
# build-windows/app/alloca64.exe under Wine) runs on a virtual X display
# (Xvfb); xdotool clicks one button CLICKS times from outside, in rounds of
# STEP, each round waiting until the program is idle again; its resident
# memory (VmRSS) is read after every round. Each command in a fresh program.
# Prints one line per sample, then per command the growth per click (and,
# for the mixed commands with their 26 lines, per log line) over the clicks
# after the first round, which holds the warm-up.
#
#   tools/log_growth.sh linux|windows [CLICKS] [STEP]   (default 3000 100)
#
# Builds the program first in the tree tools/run.sh or tools/test.sh made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
target=${1:-} clicks=${2:-3000} step=${3:-100}
case $target in
  linux) build=build app=$build/app/alloca64 ;;
  windows) build=build-windows app=$build/app/alloca64.exe ;;
  *) echo "usage: log_growth.sh linux|windows [CLICKS] [STEP]" >&2; exit 2 ;;
esac
fail() { echo "log_growth.sh: $*" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || fail "no $build/: run tools/run.sh (linux) or tools/test.sh (windows) first"
tools/deps.sh window
cmake --build "$build" --target alloca64 >/dev/null
work=$root/$build/log_growth
mkdir -p "$work"
export WINEPREFIX=$work/wineprefix

app_pid=""
source tools/lib/display.sh
stop_app() {
  [ -n "$app_pid" ] || return 0
  kill "$app_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$app_pid" 2>/dev/null || true
  app_pid=""
  if [ "$target" = windows ]; then wineserver -k 2>/dev/null || true; fi
}
cleanup() {
  stop_app
  display_stop "$work/x-display"
}
trap cleanup EXIT

display_start "$work/x-display" || fail "no virtual display"
[ "$target" = linux ] || tools/wine_run.sh --prepare

# The process's processor time (user + system, in clock ticks).
cpu() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
# Waits until the program has used no processor time for half a second.
wait_idle() {
  local before after
  after=$(cpu)
  for _ in $(seq 600); do
    before=$after
    sleep 0.5
    after=$(cpu)
    [ "$after" != "$before" ] || return 0
  done
  fail "the program did not become idle within 5 minutes"
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status"; }

title='64-bit _alloca'
# Each button of the form description, with the lines a click appends that
# stay in the log (the recursive command's run is its own).
buttons=()
while read -r x y caption; do
  case $caption in *Recursive*) lines=0 ;; *) lines=26 ;; esac
  buttons+=("$x $y $lines $caption")
done < <(python3 tools/form_places.py buttons app/demo_form.json)
[ "${#buttons[@]}" -gt 0 ] || fail "cannot read the buttons of app/demo_form.json"
read -r client_width client_height < <(python3 tools/form_places.py client-size app/demo_form.json) ||
  fail "cannot read the client size of app/demo_form.json"
summary=()
for b in "${buttons[@]}"; do
  read -r x y lines caption <<<"$b"
  if [ "$target" = linux ]; then
    QT_QPA_PLATFORM=xcb "$app" >"$work/alloca64.log" 2>&1 &
  else
    tools/wine_run.sh "$app" >"$work/alloca64.log" 2>&1 &
  fi
  window=$(timeout 60 xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] || fail "the window did not appear within 60 s (see $work/alloca64.log)"
  app_pid=$(xdotool getwindowpid "$window")
  sleep 1
  # Wine draws the frame inside the X window: the client area (its size in the
  # form description) sits at its bottom, with the side border's width around it.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  border=$(((WIDTH - client_width) / 2))
  xdotool mousemove --window "$window" $((border + x)) $((HEIGHT - client_height - border + y))
  wait_idle
  start_kb=$(rss_kb)
  echo "$target \"$caption\": 0 clicks, resident $start_kb KB"
  done_clicks=0 warm_kb="" warm_clicks=0
  while ((done_clicks < clicks)); do
    xdotool click --repeat "$step" --delay 5 1
    done_clicks=$((done_clicks + step))
    wait_idle
    if xdotool search --onlyvisible --name '^alloca64$' >/dev/null 2>&1; then
      fail "a message box opened after $done_clicks clicks"
    fi
    kb=$(rss_kb)
    echo "$target \"$caption\": $done_clicks clicks, resident $kb KB"
    [ -n "$warm_kb" ] || { warm_kb=$kb warm_clicks=$done_clicks; }
  done
  n=$((done_clicks - warm_clicks))
  line=$(awk -v s="$start_kb" -v w="$warm_kb" -v e="$kb" -v c="$done_clicks" -v n="$n" -v l="$lines" 'BEGIN {
    per = (e - w) * 1024 / n
    out = sprintf("%.1f MB at start, %.1f MB after %d clicks; over the last %d: %.0f B a click", s / 1024, e / 1024, c, n, per)
    if (l > 0) out = out sprintf(", %.0f B a line", per / l)
    print out }')
  summary+=("$target \"$caption\": $line")
  stop_app
done
printf '%s\n' "${summary[@]}"
