#!/usr/bin/env bash
# The packages of a build, used as their users use them:
#
#  1. the allocator's package, installed alone (component "library") into a
#     prefix of its own: exactly its headers, its library, its CMake and
#     pkg-config files and the check, with nothing of the rest of the tree;
#  2. examples/ built against it as a separate project (find_package), run,
#     and checked by the installed check (after its build and by hand); its
#     broken owner refused, the build failing on it; the example's kernel
#     built once more with nothing but the flags of the pkg-config file;
#  3. the program's package: on Linux the .deb (fields, dependencies against
#     the libraries the program links, contents, unpacked into a scratch root
#     and started from its desktop entry on a virtual display); on Windows
#     the zip (contents, the executable's imports and resources, the program
#     started from it under Wine).
#
# Usage: package_test.sh linux|windows SOURCE_DIR BUILD_DIR VERSION BUILD_APP(ON|OFF)
# Windows needs OBJDUMP (the PE objdump) in the environment and, for the
# program, ALLOCA64_DISPLAY_DIR (tools/wine-display.sh).
set -euo pipefail
os=$1 src=$2 build=$3 version=$4 app=$5
work=$build/package-test
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
started=$SECONDS

fail() { echo "package test: FAIL: $*" >&2; exit 1; }
step() { echo "--- $* ($((SECONDS - started)) s)"; }
# expect_line FILE TEXT WHAT: FILE has a line that contains TEXT.
expect_line() { grep -qF -- "$2" "$1" || { cat "$1"; fail "$3: no line with \"$2\""; }; }
# same_lists WHAT EXPECTED ACTUAL (newline-separated, any order)
same_lists() {
  local what=$1
  diff <(sort <<<"$2") <(sort <<<"$3") >"$work/diff.txt" ||
    { cat "$work/diff.txt"; fail "$what differs (< expected, > found)"; }
}

case $os in
  linux)
    run() { "$@"; }
    objdump=objdump
    check_options=()
    example_options=(-DCMAKE_PREFIX_PATH="$prefix")
    # The library's objects: the assembly of this ABI and the slow path.
    members="alloca_x86_64_sysv_elf_gas.S.o declared_stack.cpp.o thread_record_linux.cpp.o"
    ;;
  windows)
    # Console programs in the prefix of the build's console tests.
    run() { env -u ALLOCA64_DISPLAY_DIR WINEPREFIX="$build/wineprefix" "$src/tools/wine-run.sh" "$@"; }
    objdump=${OBJDUMP:?OBJDUMP must name the PE objdump}
    check_options=(--objdump "$objdump")
    # A cross build searches for packages under its own root: the package is
    # named by its directory.
    example_options=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake"
                     -Dalloca64_DIR="$prefix/lib/cmake/alloca64")
    members="alloca_x86_64_ms_pe_gas.S.obj declared_stack.cpp.obj stack_select_windows.cpp.obj"
    ;;
  *) echo "usage: package_test.sh linux|windows SOURCE_DIR BUILD_DIR VERSION BUILD_APP" >&2; exit 2 ;;
esac
exe=""
[ "$os" = windows ] && exe=.exe

# --- 1. The allocator's package, alone ---------------------------------------
step "installing the component \"library\" into $prefix"
cmake --install "$build" --prefix "$prefix" --component library >"$work/install.log"
config=$(grep -m1 '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" | cut -d= -f2 | tr '[:upper:]' '[:lower:]')
same_lists "the installed files" "bin/alloca64-check-callers
include/alloca64/rtl/exception.h
include/alloca64/stack/alloca.h
include/alloca64/stack/declared_stack.h
include/alloca64/stack/stack_record.h
lib/cmake/alloca64/alloca64CheckCallers.cmake
lib/cmake/alloca64/alloca64Config.cmake
lib/cmake/alloca64/alloca64ConfigVersion.cmake
lib/cmake/alloca64/alloca64Targets.cmake
lib/cmake/alloca64/alloca64Targets-${config:-noconfig}.cmake
lib/liballoca64_stack.a
lib/pkgconfig/alloca64.pc" "$(cd "$prefix" && find . -type f | sed 's|^\./||')"
# The library holds the allocator and its slow path, nothing of the platform
# layer: every object is one of the stack folder's.
same_lists "the members of liballoca64_stack.a" "$(tr ' ' '\n' <<<"$members")" "$(ar t "$prefix/lib/liballoca64_stack.a")"
check=$prefix/bin/alloca64-check-callers
"$check" --help >"$work/help.txt" || fail "alloca64-check-callers --help did not exit with 0"
expect_line "$work/help.txt" "Exit status: 0 when every routine" "--help"
expect_line "$work/help.txt" "usage: alloca64-check-callers" "--help"

# --- 2. A project of its own that uses it --------------------------------------
example=$work/example
step "building examples/ against the package"
cmake -S "$src/examples" -B "$example" -G Ninja "${example_options[@]}" >"$work/example-configure.log" 2>&1 ||
  { cat "$work/example-configure.log"; fail "configuring examples/"; }
cmake --build "$example" >"$work/example-build.log" 2>&1 || { cat "$work/example-build.log"; fail "building examples/"; }
# The check ran after the build, on the example's owners.
expect_line "$work/example-build.log" "aligned_kernel$exe: 3 routines that call the allocator" "the check after the build"
expect_line "$work/example-build.log" "codegen check: passed" "the check after the build"

for choice in "" sse; do
  step "running aligned_kernel $choice"
  status=0
  run "$example/aligned_kernel$exe" $choice >"$work/run.txt" 2>&1 || status=$?
  [ "$status" = 0 ] || { cat "$work/run.txt"; fail "aligned_kernel $choice: exit status $status"; }
  tr -d '\r' <"$work/run.txt" >"$work/run-$choice.txt"
  cat "$work/run-$choice.txt"
  [ "$choice" = sse ] && expect_line "$work/run-sse.txt" "kernel: SSE, operands aligned to 16 bytes" "aligned_kernel sse"
  expect_line "$work/run-$choice.txt" "ok: a 64 MiB block was refused" "aligned_kernel $choice"
  [ "$(tail -n 1 "$work/run-$choice.txt")" = ok ] || fail "aligned_kernel $choice did not end with \"ok\""
done

step "the installed check on aligned_kernel, and on the broken owner"
"$check" "${check_options[@]}" "$example/aligned_kernel$exe" >"$work/check.txt" || { cat "$work/check.txt"; fail "the check refused aligned_kernel"; }
# The broken owner: its build fails in the check, which names the routine,
# the instruction and the rule; by hand, the check exits 1 with the same.
if cmake --build "$example" --target broken_owner >"$work/broken-build.log" 2>&1; then
  cat "$work/broken-build.log"
  fail "broken_owner was built: the check let it pass"
fi
# One line per violation: the routine, what it does, the instruction (address:
# text) and the rule.
names_violation() {
  local line
  while IFS= read -r line; do
    [[ $line == *"FAIL BrokenOwner(long) (_Z11BrokenOwnerl): passes an argument on the stack: "* ]] || continue
    [[ $line =~ stack:\ [0-9a-f]+:\ (push|mov)[^[]*\[rule\ 2:\ address\ the\ frame\ only\ through\ the\ frame\ pointer ]] && return 0
  done <"$1"
  return 1
}
names_violation "$work/broken-build.log" || { cat "$work/broken-build.log"; fail "the broken owner's build does not name the routine, the instruction and the rule"; }
status=0
"$check" "${check_options[@]}" "$example/broken_owner$exe" >"$work/broken-check.txt" || status=$?
cat "$work/broken-check.txt"
[ "$status" = 1 ] || fail "the check on broken_owner: exit status $status, expected 1"
names_violation "$work/broken-check.txt" || fail "the check on broken_owner does not name the routine, the instruction and the rule"

# The same kernel from the pkg-config file alone.
step "aligned_kernel with the flags of alloca64.pc"
if [ "$os" = linux ]; then
  cxx=(c++) link=(-pthread)
else
  cxx=(x86_64-w64-mingw32-g++-posix) link=(-static)
fi
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs alloca64)
echo "pkg-config --cflags --libs alloca64: $flags"
# The caller options, as alloca64::caller_options carries them, are all there.
options=$(sed -n 's/^ *INTERFACE_COMPILE_OPTIONS "\(.*\)"$/\1/p' "$prefix/lib/cmake/alloca64/alloca64Targets.cmake")
[ -n "$options" ] || fail "alloca64::caller_options carries no options"
for option in ${options//;/ }; do
  case " $flags " in *" $option "*) ;; *) fail "the pkg-config flags lack the caller option $option" ;; esac
done
# shellcheck disable=SC2086  # the flags are words
"${cxx[@]}" -std=c++17 -O2 -o "$work/pc_kernel$exe" "$src/examples/aligned_kernel.cpp" $flags "${link[@]}"
"$check" "${check_options[@]}" "$work/pc_kernel$exe" >"$work/pc-check.txt" || { cat "$work/pc-check.txt"; fail "the check refused the pkg-config build"; }
status=0
run "$work/pc_kernel$exe" >"$work/pc-run.txt" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$work/pc-run.txt"; fail "the pkg-config build: exit status $status"; }
[ "$(tail -n 1 "$work/pc-run.txt" | tr -d '\r')" = ok ] || { cat "$work/pc-run.txt"; fail "the pkg-config build did not end with \"ok\""; }

# --- 3. The program's package --------------------------------------------------
if [ "$app" != ON ]; then
  step "no program in this build (ALLOCA64_BUILD_APP=$app): no package of it"
  echo "package test: passed ($((SECONDS - started)) s)"
  exit 0
fi
step "cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
if [ "$os" = linux ]; then
  . "$src/tests/package/check_deb.sh"
else
  . "$src/tests/package/check_zip.sh"
fi
echo "package test: passed ($((SECONDS - started)) s)"
