#!/usr/bin/env bash
# Takes the README's pictures of the stack view beside the main window, after
# "_Alloca Mixed Arith - 2": docs/stack_view.png from the Linux program on a
# virtual X display (Xvfb) under openbox, docs/stack_view_windows.png from the
# Windows program under Wine, whose windows Wine frames itself.
#
# Each program is driven from outside as a user drives it: the button is
# clicked with the mouse (xdotool), F2 opens the view. Each window is taken
# with its frame on its own (import), the main window before the view opens
# over it, and the two are set side by side (convert).
#
# Usage: tools/stack_view_pictures.sh [linux|windows]...   (default: both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
systems=("$@")
[ ${#systems[@]} -gt 0 ] || systems=(linux windows)

tools/deps.sh build window windows
source tools/drive.sh
source tools/lib/display.sh
title='64-bit _alloca' view_title='64-bit _alloca: the stack'
work=$(mktemp -d)
pids=()
display_dir=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  display_stop "$work/display"
  [ -z "$display_dir" ] || tools/wine_display.sh stop "$display_dir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "stack_view_pictures.sh: $*" >&2; exit 1; }

# The centre of "_Alloca Mixed Arith - 2" in the client area.
read -r button_x button_y _ < <(form_buttons app/demo_form.json | sed -n 2p) || fail "cannot read the form description"

window_of() { timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }

# take OUTPUT CLIENT_X CLIENT_Y IMPORT_FRAME: with the program's window up,
# clicks the button (CLIENT_X/Y: where the client area begins inside the X
# window), takes the window, opens the view with F2, takes it, and writes
# both side by side to OUTPUT.
take() {
  local output=$1 client_x=$2 client_y=$3 frame=$4 window view
  window=$(window_of "$title") || true
  [ -n "$window" ] || fail "the window \"$title\" did not appear"
  sleep 1
  timeout 10 xdotool mousemove --window "$window" $((client_x + button_x)) $((client_y + button_y)) click 1
  sleep 1
  timeout 20 import -window "$window" $frame "$work/main.png"
  timeout 10 xdotool key F2
  view=$(window_of "$view_title") || true
  [ -n "$view" ] || fail "the stack view did not open with F2"
  sleep 1
  timeout 20 import -window "$view" $frame "$work/view.png"
  convert "$work/main.png" -size 16x1 xc:white "$work/view.png" -background white -gravity North +append \
    -bordercolor white -border 8 -strip "$output"
  echo "stack_view_pictures.sh: $output ($(identify -format '%wx%h' "$output"), $(($(stat -c %s "$output") / 1024)) KiB)"
}

for system in "${systems[@]}"; do
  case $system in
    linux)
      cmake --preset linux >/dev/null
      cmake --build build --target alloca64
      display_start "$work/display" || fail "no virtual display"
      display_start_wm "$work/display" || fail "no window manager"
      # Settings of its own: the view opens at its computed place and size,
      # not where a user of this machine left it.
      QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$work/config build/app/alloca64 >"$work/alloca64.log" 2>&1 &
      pids+=($!)
      # openbox's frame lies outside the program's X window: import -frame.
      take docs/stack_view.png 0 0 -frame
      for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
      pids=()
      display_stop "$work/display"
      unset DISPLAY
      ;;
    windows)
      cmake --preset windows >/dev/null
      cmake --build build-windows --target alloca64
      display_dir=$root/build-windows/pictures-display
      tools/wine_display.sh start "$display_dir" >/dev/null || fail "no virtual display for Wine"
      export ALLOCA64_DISPLAY_DIR=$display_dir
      export DISPLAY=$(cat "$display_dir/display")
      tools/wine_run.sh build-windows/app/alloca64.exe >"$work/alloca64-windows.log" 2>&1 &
      pids+=($!)
      # Wine draws the frame and caption inside the X window (tools/drive.sh).
      window=$(window_of "$title") || true
      [ -n "$window" ] || fail "the window \"$title\" did not appear under Wine"
      wine_client_area "$window" app/demo_form.json || fail "cannot read the form description"
      take docs/stack_view_windows.png "$client_x" "$client_y" ""
      unset DISPLAY ALLOCA64_DISPLAY_DIR
      ;;
    *) fail "not a system: $system (linux or windows)" ;;
  esac
done
