#!/usr/bin/env bash
# Builds the Windows executable of "64-bit _alloca" (MinGW-w64) and runs it
# under Wine.
#
# With a display ($DISPLAY), starts the program and waits until its window is
# closed. Without one, runs it on a virtual X display (Xvfb), takes a
# screenshot of the window at start and after each of its commands
# (pressed from outside with xdotool, as a user would), closes it with
# Alt+F4, checks that it ended with exit code 0, and says where the
# screenshots are. Every wait has a time limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tools/deps.sh build windows window

build=$root/build-windows  # the binary directory of the preset windows
cmake --preset windows
cmake --build "$build" --target alloca64
app=$build/app/alloca64.exe

if [ -n "${DISPLAY:-}" ]; then
  echo "run_windows.sh: starting $app under Wine"
  exec tools/wine_run.sh "$app"
fi

# --- No display: a virtual one, with a Wine prefix of its own ---------------
out=$build/screenshots
display_dir=$build/run-display
mkdir -p "$out"
rm -f "$out"/*.png
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid" 2>/dev/null || true; fi
  tools/wine_display.sh stop "$display_dir" >/dev/null 2>&1 || true
}
trap cleanup EXIT
fail() { echo "run_windows.sh: $*" >&2; exit 1; }

tools/wine_display.sh start "$display_dir" || fail "no virtual display"
export ALLOCA64_DISPLAY_DIR=$display_dir
DISPLAY=$(cat "$display_dir/display")
export DISPLAY
echo "run_windows.sh: no display; running on the virtual display $DISPLAY"

title='64-bit _alloca'
tools/wine_run.sh "$app" >"$out/alloca64.log" 2>&1 &
app_pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) || true
[ -n "$window" ] || fail "the window \"$title\" did not appear within 60 s (see $out/alloca64.log)"
sleep 1

source tools/drive.sh
wine_client_area "$window" app/demo_form.json || fail "cannot read the form description"
echo "run_windows.sh: window ${WIDTH}x${HEIGHT} at $X,$Y; client area at +$client_x+$client_y"

shot() {
  timeout 20 import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png" ||
    fail "could not take the screenshot $1"
  echo "run_windows.sh: screenshot $out/$1.png"
}

# Closes a message box, if one is open, after a screenshot of it.
close_message_box() {
  local box
  box=$(xdotool search --onlyvisible --name '^alloca64$' 2>/dev/null | head -n 1) || true
  if [ -n "$box" ]; then
    echo "run_windows.sh: a message box opened; closing it"
    timeout 20 import -window root "$out/message-box.png" || true
    xdotool key --window "$box" Return
    sleep 0.5
  fi
}

shot 0-start
# Every button of the form description, pressed in its middle (tools/drive.sh),
# with a screenshot after each.
after_press() {
  close_message_box
  shot "$1-$2"
}
drive_buttons run_windows.sh "$window" "$client_x" "$client_y" "$app_pid" after_press || fail "the drive stopped"

# Alt+F4 closes the window, which ends the program. The keys go to the
# window with the keyboard focus: the one just clicked.
close_with_alt_f4 run_windows.sh "$app_pid" || exit 1
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "the program ended with exit code $status (see $out/alloca64.log)"
echo "run_windows.sh: the program ended with exit code 0; screenshots in $out"
