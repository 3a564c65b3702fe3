# The program's Debian package, as Debian and its user meet it. Sourced by
# package_test.sh, after cpack made it in $work/cpack.
deb=$program_deb
step "the .deb: $(basename "$deb")"
dpkg-deb --info "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = alloca64 ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
maintainer=$(cache ALLOCA64_PACKAGE_CONTACT)
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer), not the build's $maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
dependencies=$(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g')
for p in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
  grep -qx "$p" <<<"$dependencies" || fail "Depends lacks $p: $depends"
done

same_lists "the files of the .deb" "./usr/bin/alloca64
./usr/share/applications/alloca64.desktop
./usr/share/doc/alloca64/changelog.gz
./usr/share/doc/alloca64/copyright
./usr/share/icons/hicolor/scalable/apps/alloca64.svg
./usr/share/man/man1/alloca64.1.gz" "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}')"

root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/alloca64
[ -x "$program" ] || fail "$program is not executable"

# Every shared library the program links directly comes from a package that
# it depends on.
while read -r soname; do
  # "name => path (address)", or for the dynamic loader "path (address)"
  path=$(ldd "$program" | awk -v n="$soname" '$1 == n {print $3; exit} $1 ~ "/" n "$" {print $1; exit}')
  [ -n "$path" ] || fail "$soname is not found on this system"
  owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null) ||
    fail "no package holds $path"
  owner=${owner%%:*}
  grep -qx "$owner" <<<"$dependencies" || fail "the program links $soname from $owner, which Depends lacks: $depends"
  echo "links $soname from $owner: a dependency"
done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

# The packages installable together on a Debian 12 that has nothing
# installed: apt resolves them and all they need from the archive
# (simulated, against an empty package state), and without recommended
# packages it still brings Qt's platform plugins, and python3 and binutils
# for the library's check.
policy=$(apt-cache policy libqt6widgets6 2>/dev/null) || true
if grep -q 'Candidate: [0-9]' <<<"$policy"; then
  : >"$work/empty-status"
  for recommends in true false; do
    apt-get install --simulate -o Dir::State::status="$work/empty-status" \
      -o APT::Install-Recommends="$recommends" "$deb" "$dev_deb" "$runtime_deb" >"$work/apt-$recommends.txt" 2>&1 ||
      { cat "$work/apt-$recommends.txt"; fail "apt cannot install the three packages on an empty system"; }
    for p in alloca64 liballoca64-dev liballoca64-1 libqt6widgets6 qt6-qpa-plugins python3 binutils; do
      grep -q "^Inst $p " "$work/apt-$recommends.txt" || { cat "$work/apt-$recommends.txt"; fail "apt would not install $p"; }
    done
    echo "apt on an empty system (recommends $recommends): installs $(grep -c '^Inst ' "$work/apt-$recommends.txt") packages, alloca64 and liballoca64-dev with them"
  done
else
  echo "apt has no package lists (apt-get update was not run): the installation on an empty system is not simulated"
fi

# The manual page: man reads it without a complaint, and it names the
# command.
manual=$root/usr/share/man/man1/alloca64.1.gz
MANWIDTH=200 man --warnings -l "$manual" >"$work/man.txt" 2>"$work/man-warnings.txt" || fail "man could not read $manual"
[ ! -s "$work/man-warnings.txt" ] || { cat "$work/man-warnings.txt"; fail "man's warnings on $manual"; }
expect_line "$work/man.txt" "alloca64 - aligned blocks on the machine stack" "the manual page"

# The desktop entry: it names the program and the icon of the package.
entry=$root/usr/share/applications/alloca64.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refused the desktop entry"
fi
key() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
[ "$(key Type)" = Application ] || fail "desktop entry: Type=$(key Type)"
[ "$(key Name)" = "64-bit _alloca" ] || fail "desktop entry: Name=$(key Name)"
exec_line=$(key Exec)
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "desktop entry: Exec=$exec_line is not the package's program"
icons=("$root"/usr/share/icons/hicolor/*/apps/"$(key Icon)".*)
[ -f "${icons[0]}" ] || fail "desktop entry: Icon=$(key Icon) is not in the package's icon theme"

# Started from the desktop entry, as a desktop does, on a virtual display:
# the window appears under the entry's window class, takes a click on each
# of its buttons and runs on.
step "starting the package's program from its desktop entry"
display_dir=$work/display
app_pid=""
# shellcheck source=tools/lib/display.sh
source "$src/tools/lib/display.sh"
stop_display() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$app_pid" 2>/dev/null || true
  fi
  app_pid=""
  display_stop "$display_dir"
}
trap stop_display EXIT
display_start "$display_dir" || fail "Xvfb did not start"
# The Exec line run as a desktop runs it (it has no field codes), with the
# scratch root's programs first in the path.
PATH=$root/usr/bin:$PATH QT_QPA_PLATFORM=xcb sh -c "exec $exec_line" >"$work/program.log" 2>&1 &
app_pid=$!
title='64-bit _alloca'
window=$(timeout 20 xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) || true
[ -n "$window" ] || { cat "$work/program.log"; fail "the window \"$title\" did not appear within 20 s"; }
wm_class=$(key StartupWMClass)
classed=$(xdotool search --class "^${wm_class}\$" 2>/dev/null) || true
grep -qx "$window" <<<"$classed" ||
  fail "the window's class is not the desktop entry's StartupWMClass=$wm_class"
# The buttons' places come from the form description.
buttons=$(python3 "$src/tools/form_places.py" buttons "$src/app/demo_form.json") || fail "cannot read the form description"
while read -r -u 3 x y _; do
  timeout 10 xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "xdotool could not click"
  sleep 0.5
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/program.log"; fail "the program ended after a click at $x,$y"; }
  if xdotool search --onlyvisible --name '^alloca64$' >/dev/null 2>&1; then
    fail "a message box opened after a click at $x,$y: the command failed"
  fi
done
echo "the window \"$title\" (class $wm_class) ran its commands"
stop_display
trap - EXIT
