#!/usr/bin/env bash
# Builds "64-bit _alloca" (build/app/alloca64) and runs it, installing the
# Debian packages it needs first when they are missing (tools/deps.sh).
#
# With a display ($DISPLAY or $WAYLAND_DISPLAY), starts the program and waits
# until its window is closed. Without one, runs it on a virtual X display
# (Xvfb) under a small window manager (openbox), presses its buttons
# from outside (xdotool), saves a screenshot of its window to
# build/screenshot.png and ends. Every wait has a time limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# --- Debian packages (installed only when missing; safe to run again) -------
headless=1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then headless=0; fi
if ((headless)); then tools/deps.sh build window; else tools/deps.sh build; fi

# --- Build: the program (the tests are configured, not built) ----------------
cmake --preset linux
cmake --build build --target alloca64
app=$root/build/app/alloca64

if ((!headless)); then
  echo "run.sh: starting $app"
  exec "$app"
fi

# --- No display: a virtual one, with a window manager ------------------------
title='64-bit _alloca'
screenshot=$root/build/screenshot.png
display_dir=$root/build/run-display
app_pid=""
source tools/lib/display.sh
cleanup() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  display_stop "$display_dir"
}
trap cleanup EXIT
fail() { echo "run.sh: $*" >&2; exit 1; }

# Openbox draws the window's frame and title bar, as a desktop would.
display_start "$display_dir" || fail "no virtual display"
echo "run.sh: no display; running on the virtual display $DISPLAY"
display_start_wm "$display_dir" || fail "no window manager"

QT_QPA_PLATFORM=xcb "$app" >build/alloca64.log 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) ||
  true
[ -n "$window" ] || fail "the window \"$title\" did not appear within 20 s (see build/alloca64.log)"
sleep 0.5

# A screenshot of a window with its frame.
shot() { timeout 20 import -window "$1" -frame "$2"; }

# Closes a message box, if one is open, after saying what it shows.
close_message_box() {
  local box
  box=$(xdotool search --onlyvisible --name '^alloca64$' 2>/dev/null | head -n 1) || true
  if [ -n "$box" ]; then
    echo "run.sh: a message box opened; closing it"
    shot "$box" "$root/build/message-box.png" 2>/dev/null &&
      echo "run.sh: its screenshot: build/message-box.png"
    xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus "$box" 2>/dev/null || true
    xdotool key --window "$box" Return
    sleep 0.5
  fi
}

# Every button of the form description, pressed in its middle (tools/drive.sh);
# the window manager's frame lies outside the X window of the client area.
after_press() { close_message_box; }
source tools/drive.sh
drive_buttons run.sh "$window" 0 0 "$app_pid" after_press || fail "the drive stopped"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended while its buttons were pressed (see build/alloca64.log)"

shot "$window" "$screenshot" || fail "could not take the screenshot"
echo "run.sh: screenshot saved to $screenshot"
