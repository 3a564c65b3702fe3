# The allocator's Debian package, liballoca64-dev, as a developer meets it.
# Sourced by package_test.sh, after cpack made it in $work/cpack.
deb=$dev_deb
step "the .deb: $(basename "$deb")"
dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = liballoca64-dev ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = libdevel ] || fail "Section: $(field Section)"
[ "$(field Maintainer)" = "$(cache ALLOCA64_PACKAGE_CONTACT)" ] || fail "Maintainer: $(field Maintainer)"
# The check's interpreter and its disassembler.
depends=$(tr ',' '\n' <<<"$(field Depends)" | sed 's/(.*//; s/[[:space:]]//g')
for p in python3 binutils; do
  grep -qx "$p" <<<"$depends" || fail "Depends lacks $p: $(field Depends)"
done
# And the shared library's package, of the same version.
grep -qF "liballoca64-1 (= $version)" <<<"$(field Depends)" || fail "Depends lacks liballoca64-1 (= $version): $(field Depends)"
same_lists "the files of the .deb" "$(library_files ./usr)" "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}')"

# The shared library's package: its section, its files, its shlibs entry for
# dpkg-shlibdeps, and ldconfig run by its trigger (no maintainer script).
step "the .deb: $(basename "$runtime_deb")"
dpkg-deb --info "$runtime_deb"
[ "$(dpkg-deb --field "$runtime_deb" Package)" = liballoca64-1 ] || fail "Package: $(dpkg-deb --field "$runtime_deb" Package)"
[ "$(dpkg-deb --field "$runtime_deb" Section)" = libs ] || fail "Section: $(dpkg-deb --field "$runtime_deb" Section)"
same_lists "the files of $(basename "$runtime_deb")" "$(runtime_files ./usr)" \
  "$(dpkg-deb --contents "$runtime_deb" | awk '$1 !~ /^d/ {print $6}')"
dpkg-deb --control "$runtime_deb" "$work/runtime-control"
[ "$(cat "$work/runtime-control/shlibs")" = "liballoca64 1 liballoca64-1 (>= $version)" ] ||
  fail "shlibs: $(cat "$work/runtime-control/shlibs")"
[ "$(cat "$work/runtime-control/triggers")" = "activate-noawait ldconfig" ] ||
  fail "triggers: $(cat "$work/runtime-control/triggers")"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/runtime-control/$script" ] || fail "liballoca64-1 has a $script"
done

# Unpacked alone, with the shared library's package, into a scratch root:
# the user's view of an installed package, used as in a prefix of one's own.
dev_root=$work/dev-root
dpkg-deb -x "$deb" "$dev_root"
dpkg-deb -x "$runtime_deb" "$dev_root"
# Stripped of its debugging information, and position-independent: its C++
# objects link into a shared object (code built without -fPIC refers to its
# globals and thread-locals in ways a shared object cannot hold).
archive=$dev_root/usr/$libdir/liballoca64_stack.a
if objdump -h "$archive" | grep -q '\.debug_'; then fail "$archive has debugging information"; fi
mkdir -p "$work/objects"
(cd "$work/objects" && ar x "$archive")
c++ -shared -o "$work/objects/cpp-objects.so" "$work/objects"/*.cpp.o >"$work/shared-link.log" 2>&1 ||
  { cat "$work/shared-link.log"; fail "the library's C++ objects do not link into a shared object: not position-independent"; }
echo "the library's C++ objects link into a shared object"

manual=$dev_root/usr/share/man/man1/alloca64-check-callers.1.gz
MANWIDTH=200 man --warnings -l "$manual" >"$work/dev-man.txt" 2>"$work/dev-man-warnings.txt" || fail "man could not read $manual"
[ ! -s "$work/dev-man-warnings.txt" ] || { cat "$work/dev-man-warnings.txt"; fail "man's warnings on $manual"; }
expect_line "$work/dev-man.txt" "alloca64-check-callers - check the routines that call stack::_alloca" "the manual page"

use_package "$dev_root/usr" dev-deb-user
