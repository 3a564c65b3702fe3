# The drive of the program's window from outside, shared by
# tools/run.sh (the Linux program), tools/run_windows.sh (the Windows one
# under Wine), tools/stack_view_pictures.sh and the package test's run of the
# zip's program (tests/package/check_zip.sh). Sourced, not run.
#
# The buttons, their captions and their places come from the form
# description, app/demo_form.json (read by tools/form_places.py), so that a
# button added or moved there is pressed where it is.
drive_dir=$(dirname "${BASH_SOURCE[0]}")

# One line per button of the form description, in the order described:
# "<centre x> <centre y> <caption>", in pixels of the form's client area.
form_buttons() {
  python3 "$drive_dir/form_places.py" buttons "$1"
}

# The form's client size, "<width> <height>", from the form description.
form_client_size() {
  python3 "$drive_dir/form_places.py" client-size "$1"
}

# A file-name part for a caption: "_Alloca Mixed Arith - 1" -> "mixed-arith-1".
caption_slug() {
  printf '%s\n' "$1" | tr '[:upper:]' '[:lower:]' | sed -e 's/^_alloca //' -e 's/[^a-z0-9]\{1,\}/-/g' -e 's/^-//' -e 's/-$//'
}

# Presses every button of the form description once with the mouse, as a
# user would: drive_buttons TAG WINDOW CLIENT_X CLIENT_Y APP_PID AFTER
#   TAG        the prefix of the messages ("run.sh")
#   WINDOW     the X window of the form
#   CLIENT_X/Y where the client area begins inside WINDOW
#   APP_PID    the program, which must still run before each press
#   AFTER      a command run after each press with the button's number (1,
#              2, ...) and its caption's slug: it closes a message box, takes
#              a screenshot, ...
drive_buttons() {
  local tag=$1 window=$2 client_x=$3 client_y=$4 app_pid=$5 after=$6 x y caption n=0 buttons
  buttons=$(form_buttons "${DRIVE_FORM:-app/demo_form.json}") || { echo "$tag: cannot read the form description" >&2; return 1; }
  [ -n "$buttons" ] || { echo "$tag: the form description has no button" >&2; return 1; }
  while read -r -u 3 x y caption; do
    n=$((n + 1))
    kill -0 "$app_pid" 2>/dev/null || { echo "$tag: the program ended before \"$caption\" was pressed" >&2; return 1; }
    echo "$tag: pressing \"$caption\""
    timeout 10 xdotool mousemove --window "$window" $((client_x + x)) $((client_y + y)) click 1 ||
      { echo "$tag: xdotool could not click" >&2; return 1; }
    sleep 1
    "$after" "$n" "$(caption_slug "$caption")"
  done 3<<<"$buttons"
}

# Where the client area of the program's window under Wine begins:
# wine_client_area WINDOW FORM. Wine draws the frame and caption inside the X
# window, so the client area (its size from the form description FORM) sits
# at its bottom, with the side border's width around it. Sets WIDTH, HEIGHT,
# X and Y (the X window's geometry, as xdotool gives it) and client_x,
# client_y (the client area's corner inside it).
wine_client_area() {
  local client_width client_height border
  read -r client_width client_height < <(form_client_size "$2") || return 1
  eval "$(xdotool getwindowgeometry --shell "$1")"
  border=$(((WIDTH - client_width) / 2))
  client_x=$border client_y=$((HEIGHT - client_height - border))
}

# Ends the program as its user would, with Alt+F4 (to the window with the
# keyboard focus), and waits for it to end, 10 s at the most:
# close_with_alt_f4 TAG APP_PID. Fails with a message after TAG when it did
# not; the caller waits for APP_PID's exit status.
close_with_alt_f4() {
  local tag=$1 app_pid=$2
  timeout 10 xdotool key alt+F4 || { echo "$tag: xdotool could not press Alt+F4" >&2; return 1; }
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "$tag: the program did not end within 10 s of Alt+F4" >&2
    return 1
  fi
}
