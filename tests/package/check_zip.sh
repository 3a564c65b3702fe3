# The Windows program's zip, as its user meets it. Sourced by
# package_test.sh, after cpack made it in $work/cpack.
name=alloca64-${version}-windows-x86_64
zip=$work/cpack/$name.zip
[ -f "$zip" ] || { ls "$work/cpack"; fail "no $zip"; }
step "the zip: $(basename "$zip")"
unzip -l "$zip"
same_lists "the files of the zip" "$name/LICENSE.txt
$name/README.txt
$name/bin/alloca64.exe" "$(unzip -Z1 "$zip" | grep -v '/$')"
unzip -q "$zip" -d "$work/unzipped"
program=$work/unzipped/$name/bin/alloca64.exe
# The licence is the tree's; the README names the version and the program.
# Both text files have Windows line ends, every line.
for text in LICENSE.txt README.txt; do
  lines=$(wc -l <"$work/unzipped/$name/$text")
  [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$work/unzipped/$name/$text")" = "$lines" ] ||
    fail "$text: not every line ends in CR LF"
done
cmp "$src/LICENSE" <(tr -d '\r' <"$work/unzipped/$name/LICENSE.txt") || fail "LICENSE.txt is not the tree's LICENSE"
expect_line "$work/unzipped/$name/README.txt" "64-bit _alloca $version for Windows x64" "README.txt"
expect_line "$work/unzipped/$name/README.txt" 'bin\alloca64.exe opens the window' "README.txt"

# What it needs to run is in it: it imports only DLLs that every Windows
# has (the toolchain's run-time is linked into it).
imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
[ -n "$imports" ] || fail "no imports read from $program"
while read -r dll; do
  case $dll in
    kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | comdlg32.dll | msvcrt.dll | advapi32.dll | shell32.dll | \
      ole32.dll | oleaut32.dll | oleacc.dll | imm32.dll) ;;
    api-ms-win-*.dll) ;;
    *) fail "the program imports $dll, which the zip does not hold and Windows does not have" ;;
  esac
done <<<"$imports"
echo "imports only system DLLs: $(tr '\n' ' ' <<<"$imports")"
# Its process settings and resources (manifest, main icon, version record).
cmake -DOBJDUMP="$objdump" -DWINDRES="${WINDRES:?WINDRES must name windres}" -DPROGRAM="$program" \
  -P "$src/tests/app/check_program_file.cmake"

# Started from the unzipped folder under Wine, on a virtual display and in a
# Wine prefix of its own (the window tests' windows bear the same title): its
# window appears, takes a click on a command, and Alt+F4 ends it.
step "starting the zip's program under Wine"
export ALLOCA64_DISPLAY_DIR=$work/display
app_pid=""
stop_program() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  "$src/tools/wine_display.sh" stop "$ALLOCA64_DISPLAY_DIR" >/dev/null 2>&1 || true
}
trap stop_program EXIT
env -u DISPLAY "$src/tools/wine_display.sh" start "$ALLOCA64_DISPLAY_DIR" >"$work/display.log" 2>&1 ||
  { cat "$work/display.log"; fail "no virtual display for Wine"; }
DISPLAY=$(cat "$ALLOCA64_DISPLAY_DIR/display")
export DISPLAY
(cd "$work/unzipped/$name/bin" && exec "$src/tools/wine_run.sh" ./alloca64.exe) >"$work/program.log" 2>&1 &
app_pid=$!
title='64-bit _alloca'
window=""
for _ in $(seq 120); do
  window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) || true
  [ -z "$window" ] || break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/program.log"; fail "the program ended before its window appeared"; }
  sleep 0.5
done
[ -n "$window" ] || { cat "$work/program.log"; fail "the window \"$title\" did not appear within 60 s"; }
sleep 1
# The first button of the description is pressed (tools/drive.sh finds the
# client area in Wine's window).
# shellcheck source=tools/drive.sh
source "$src/tools/drive.sh"
wine_client_area "$window" "$src/app/demo_form.json" || fail "cannot read the form description"
read -r button_x button_y _ < <(form_buttons "$src/app/demo_form.json" | head -n 1) ||
  fail "cannot read the form description"
timeout 10 xdotool mousemove --window "$window" $((client_x + button_x)) $((client_y + button_y)) click 1 ||
  fail "xdotool could not click"
sleep 1
if xdotool search --onlyvisible --name '^alloca64$' >/dev/null 2>&1; then
  fail "a message box opened after a click on \"_Alloca Mixed Arith - 1\": the command failed"
fi
kill -0 "$app_pid" 2>/dev/null || { cat "$work/program.log"; fail "the program ended after a click"; }
close_with_alt_f4 "package test: FAIL" "$app_pid" || exit 1
status=0
wait "$app_pid" || status=$?
app_pid=""
stop_program
trap - EXIT
[ "$status" = 0 ] || { cat "$work/program.log"; fail "the program ended with exit status $status"; }
echo "the window \"$title\" ran a command and closed with exit status 0"
