#!/usr/bin/env bash
# Builds "64-bit _alloca" and runs it.
#
# With a display ($DISPLAY or $WAYLAND_DISPLAY), starts the program and waits
# until its window is closed. Without one, runs it on a virtual X display
# (Xvfb), presses its three buttons from outside (xdotool), saves a screenshot
# to build/screenshot.png and ends. Every wait has a time limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# --- Debian packages (installed only when missing; safe to run again) -------
packages=(build-essential cmake ninja-build qt6-base-dev libgtest-dev libbenchmark-dev
          xvfb xdotool imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "run.sh: installing ${missing[*]}"
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# --- Build -------------------------------------------------------------------
cmake -S . -B build -G Ninja
cmake --build build
app=$root/build/app/alloca64

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: starting $app"
  exec "$app"
fi

# --- No display: a virtual one ------------------------------------------------
title='64-bit _alloca'
screenshot=$root/build/screenshot.png
xvfb_pid="" app_pid=""
cleanup() {
  local pid
  for pid in $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
fail() { echo "run.sh: $*" >&2; exit 1; }

display=""
for n in $(seq 99 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || fail "no free X display number between 99 and 199"
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$root/build/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && xdotool getmouselocation >/dev/null 2>&1 && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start (see build/xvfb.log)"
  sleep 0.1
done
xdotool getmouselocation >/dev/null 2>&1 || fail "Xvfb on $DISPLAY did not answer within 10 s"
echo "run.sh: no display; running on the virtual display $DISPLAY"

QT_QPA_PLATFORM=xcb "$app" >"$root/build/alloca64.log" 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) ||
  true
[ -n "$window" ] || fail "the window \"$title\" did not appear within 20 s (see build/alloca64.log)"
sleep 0.5

# Closes a message box, if one is open, after saying what it shows.
close_message_box() {
  local box
  box=$(xdotool search --onlyvisible --name '^alloca64$' 2>/dev/null | head -n 1) || true
  if [ -n "$box" ]; then
    echo "run.sh: a message box opened; closing it"
    import -window root "$root/build/message-box.png" 2>/dev/null &&
      echo "run.sh: its screenshot: build/message-box.png"
    xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus "$box" 2>/dev/null || true
    xdotool key --window "$box" Return
    sleep 0.5
  fi
}

# The buttons' centres in the window's client area.
buttons=("92 330 _Alloca Mixed Arith - 1" "276 330 _Alloca Mixed Arith - 2" "448 330 _Alloca Recursive")
for b in "${buttons[@]}"; do
  read -r x y caption <<<"$b"
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before \"$caption\" was pressed"
  echo "run.sh: pressing \"$caption\""
  timeout 10 xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "xdotool could not click"
  sleep 1
  close_message_box
done
kill -0 "$app_pid" 2>/dev/null || fail "the program ended while its buttons were pressed (see build/alloca64.log)"

timeout 20 import -window root "$screenshot" || fail "could not take the screenshot"
echo "run.sh: screenshot saved to $screenshot"
