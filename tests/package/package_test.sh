#!/usr/bin/env bash
# The packages of a build, used as their users use them:
#
#  1. the allocator's package, installed alone (component "library", on
#     Linux with "runtime", the shared library) into a prefix of its own:
#     exactly its headers, its libraries, its CMake and pkg-config files and
#     the check (on Linux with its manual page, the copyright file and the
#     changelog), with nothing of the rest of the tree;
#  2. examples/ built against it as a separate project (find_package), run,
#     and checked by the installed check (after its build and by hand); its
#     broken owner refused, the build failing on it; the example's kernel
#     built once more with nothing but the flags of the pkg-config file; and
#     without python3, find_package(alloca64) refused, naming it;
#  3. the packages made by cpack: on Linux the three .deb files, checked by
#     lintian and installed together by apt on an empty Debian 12
#     (simulated); the program's (fields, dependencies against the libraries
#     the program links, contents, unpacked into a scratch root and started
#     from its desktop entry on a virtual display: check_deb.sh) and the
#     library's (fields, contents, unpacked with the shared library's alone
#     into a scratch root and used there as in 2: check_dev_deb.sh); on Windows the zip (contents,
#     the executable's imports and resources, the program started from it
#     under Wine: check_zip.sh).
#
# Usage: package_test.sh linux|windows SOURCE_DIR BUILD_DIR VERSION BUILD_APP(ON|OFF)
# Windows needs OBJDUMP (the PE objdump) in the environment and, for the
# program, ALLOCA64_DISPLAY_DIR (tools/wine_display.sh).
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

toolchain_options=()
case $os in
  linux)
    run() { "$@"; }
    objdump=objdump
    check_options=()
    find_options() { echo "-DCMAKE_PREFIX_PATH=$1"; }
    # The library's objects: the assembly of this ABI and the slow path.
    members="alloca_x86_64_sysv_elf_gas.S.o declared_stack.cpp.o overflow_throw_linux.cpp.o thread_record_linux.cpp.o"
    ;;
  windows)
    # Console programs in the prefix of the build's console tests.
    run() { env -u ALLOCA64_DISPLAY_DIR WINEPREFIX="$build/wineprefix" "$src/tools/wine_run.sh" "$@"; }
    objdump=${OBJDUMP:?OBJDUMP must name the PE objdump}
    check_options=(--objdump "$objdump")
    # A cross build searches for packages under its own root: the package is
    # named by its directory.
    find_options() { echo "-Dalloca64_DIR=$1/$libdir/cmake/alloca64"; }
    toolchain_options=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake")
    members="alloca_x86_64_ms_pe_gas.S.obj declared_stack.cpp.obj stack_select_windows.cpp.obj"
    ;;
  *) echo "usage: package_test.sh linux|windows SOURCE_DIR BUILD_DIR VERSION BUILD_APP" >&2; exit 2 ;;
esac
exe=""
[ "$os" = windows ] && exe=.exe
cache() { grep -m1 "^$1:" "$build/CMakeCache.txt" | cut -d= -f2-; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)

# --- 1. The allocator's package, alone ---------------------------------------
step "installing the component \"library\" into $prefix"
cmake --install "$build" --prefix "$prefix" --component library >"$work/install.log"
[ "$os" = linux ] && cmake --install "$build" --prefix "$prefix" --component runtime >>"$work/install.log"
config=$(cache CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')
# library_files ROOT: the files (and links) of the allocator's package under
# ROOT; runtime_files ROOT: those of its shared library (Linux).
runtime_files() {
  echo "$1/$libdir/liballoca64.so.1
$1/$libdir/liballoca64.so.$version
$1/share/doc/liballoca64-1/changelog.gz
$1/share/doc/liballoca64-1/copyright"
}
library_files() {
  [ "$os" = linux ] && echo "$1/$libdir/liballoca64.so
$1/$libdir/pkgconfig/alloca64-shared.pc"
  echo "$1/bin/alloca64-check-callers
$1/include/alloca64/rtl/exception.h
$1/include/alloca64/stack/alloca.h
$1/include/alloca64/stack/declared_stack.h
$1/include/alloca64/stack/stack_record.h
$1/$libdir/cmake/alloca64/alloca64CheckCallers.cmake
$1/$libdir/cmake/alloca64/alloca64Config.cmake
$1/$libdir/cmake/alloca64/alloca64ConfigVersion.cmake
$1/$libdir/cmake/alloca64/alloca64Targets.cmake
$1/$libdir/cmake/alloca64/alloca64Targets-${config:-noconfig}.cmake
$1/$libdir/liballoca64_stack.a
$1/$libdir/pkgconfig/alloca64.pc"
  [ "$os" = linux ] && echo "$1/share/doc/liballoca64-dev/changelog.gz
$1/share/doc/liballoca64-dev/copyright
$1/share/man/man1/alloca64-check-callers.1.gz"
  return 0
}
installed=$(library_files .)
[ "$os" = linux ] && installed+=$'\n'$(runtime_files .)
same_lists "the installed files" "$installed" "$(cd "$prefix" && find . -type f -o -type l)"
# The shared library by its soname.
if [ "$os" = linux ]; then
  readelf -d "$prefix/$libdir/liballoca64.so.$version" | grep -qF 'Library soname: [liballoca64.so.1]' ||
    fail "liballoca64.so.$version does not carry the soname liballoca64.so.1"
fi
# The library holds the allocator and its slow path, nothing of the run-time
# library or the fault handlers: every object is one of the stack folder's.
same_lists "the members of liballoca64_stack.a" "$(tr ' ' '\n' <<<"$members")" "$(ar t "$prefix/$libdir/liballoca64_stack.a")"
# The tree's compiler warnings stay in its own build: nothing of the package
# passes them on to a project that uses it.
if grep -n -e '-W[^l]' "$prefix/$libdir/cmake/alloca64/"*.cmake "$prefix/$libdir/pkgconfig/alloca64.pc"; then
  fail "the package passes compiler warning options on"
fi
# Nothing of the tree's build-only links is left in the exported targets as an
# empty entry.
if grep -n -F '$<LINK_ONLY:>' "$prefix/$libdir/cmake/alloca64/"*.cmake; then
  fail "the exported targets hold empty \$<LINK_ONLY:> entries"
fi

# --- 2. A project of its own that uses it --------------------------------------
# use_package PREFIX NAME: examples/ built against the package installed in
# PREFIX (into $work/NAME), run and checked; the same kernel built from the
# package's pkg-config file alone.
use_package() {
  local root=$1 out=$work/$2 status choice
  local check=$root/bin/alloca64-check-callers example=$work/$2/example
  mkdir -p "$out"
  "$check" --help >"$out/help.txt" || fail "alloca64-check-callers --help did not exit with 0"
  expect_line "$out/help.txt" "Exit status: 0 when every routine" "--help"
  expect_line "$out/help.txt" "usage: alloca64-check-callers" "--help"

  # The examples and the package's headers, as a user's project with its
  # warnings fatal builds them.
  step "building examples/ against the package in $root"
  cmake -S "$src/examples" -B "$example" -G Ninja "${toolchain_options[@]}" "$(find_options "$root")" \
    -DCMAKE_CXX_FLAGS="$user_warnings" \
    >"$out/example-configure.log" 2>&1 || { cat "$out/example-configure.log"; fail "configuring examples/"; }
  cmake --build "$example" --verbose >"$out/example-build.log" 2>&1 || { cat "$out/example-build.log"; fail "building examples/"; }
  # The check ran after the build, on the example's owners, with the
  # package's check.
  expect_line "$out/example-build.log" "$check" "the check after the build"
  expect_line "$out/example-build.log" "aligned_kernel$exe: 3 routines that call the allocator" "the check after the build"
  expect_line "$out/example-build.log" "codegen check: passed" "the check after the build"

  for choice in "" sse; do
    step "running aligned_kernel $choice"
    status=0
    run "$example/aligned_kernel$exe" $choice >"$out/run.txt" 2>&1 || status=$?
    [ "$status" = 0 ] || { cat "$out/run.txt"; fail "aligned_kernel $choice: exit status $status"; }
    tr -d '\r' <"$out/run.txt" >"$out/run-$choice.txt"
    cat "$out/run-$choice.txt"
    [ "$choice" = sse ] && expect_line "$out/run-sse.txt" "kernel: SSE, operands aligned to 16 bytes" "aligned_kernel sse"
    expect_line "$out/run-$choice.txt" "ok: a 64 MiB block was refused" "aligned_kernel $choice"
    [ "$(tail -n 1 "$out/run-$choice.txt")" = ok ] || fail "aligned_kernel $choice did not end with \"ok\""
  done

  step "the installed check on aligned_kernel, and on the broken owner"
  "$check" "${check_options[@]}" "$example/aligned_kernel$exe" >"$out/check.txt" || { cat "$out/check.txt"; fail "the check refused aligned_kernel"; }
  # The broken owner: its build fails in the check, which names the routine,
  # the instruction and the rule; by hand, the check exits 1 with the same.
  if cmake --build "$example" --target broken_owner >"$out/broken-build.log" 2>&1; then
    cat "$out/broken-build.log"
    fail "broken_owner was built: the check let it pass"
  fi
  names_violation "$out/broken-build.log" || { cat "$out/broken-build.log"; fail "the broken owner's build does not name the routine, the instruction and the rule"; }
  status=0
  "$check" "${check_options[@]}" "$example/broken_owner$exe" >"$out/broken-check.txt" || status=$?
  cat "$out/broken-check.txt"
  [ "$status" = 1 ] || fail "the check on broken_owner: exit status $status, expected 1"
  names_violation "$out/broken-check.txt" || fail "the check on broken_owner does not name the routine, the instruction and the rule"

  # The same kernel from the pkg-config file alone.
  step "aligned_kernel with the flags of alloca64.pc"
  local flags options option
  flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig" pkg-config --cflags --libs alloca64)
  echo "pkg-config --cflags --libs alloca64: $flags"
  # The caller options, as alloca64::caller_options carries them, are all there.
  options=$(sed -n 's/^ *INTERFACE_COMPILE_OPTIONS "\(.*\)"$/\1/p' "$root/$libdir/cmake/alloca64/alloca64Targets.cmake")
  [ -n "$options" ] || fail "alloca64::caller_options carries no options"
  for option in ${options//;/ }; do
    case " $flags " in *" $option "*) ;; *) fail "the pkg-config flags lack the caller option $option" ;; esac
  done
  # No -std of its own: the package's flags name the standard its headers need.
  # shellcheck disable=SC2086  # the flags are words
  "${cxx[@]}" -O2 $user_warnings -o "$out/pc_kernel$exe" "$src/examples/aligned_kernel.cpp" $flags "${link[@]}"
  "$check" "${check_options[@]}" "$out/pc_kernel$exe" >"$out/pc-check.txt" || { cat "$out/pc-check.txt"; fail "the check refused the pkg-config build"; }
  status=0
  run "$out/pc_kernel$exe" >"$out/pc-run.txt" 2>&1 || status=$?
  [ "$status" = 0 ] || { cat "$out/pc-run.txt"; fail "the pkg-config build: exit status $status"; }
  [ "$(tail -n 1 "$out/pc-run.txt" | tr -d '\r')" = ok ] || { cat "$out/pc-run.txt"; fail "the pkg-config build did not end with \"ok\""; }

  # The same kernel linking the shared library, from alloca64-shared.pc
  # alone (Linux).
  if [ "$os" = linux ]; then
    step "aligned_kernel with the flags of alloca64-shared.pc"
    local shared_flags
    shared_flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig" \
      pkg-config --cflags --libs alloca64-shared)
    # shellcheck disable=SC2086  # the flags are words
    "${cxx[@]}" -O2 $user_warnings -o "$out/pc_shared_kernel" "$src/examples/aligned_kernel.cpp" $shared_flags "${link[@]}"
    readelf -d "$out/pc_shared_kernel" | grep -qF 'Shared library: [liballoca64.so.1]' ||
      fail "the alloca64-shared.pc build does not link liballoca64.so.1"
    "$check" "$out/pc_shared_kernel" >"$out/pc-shared-check.txt" || { cat "$out/pc-shared-check.txt"; fail "the check refused the alloca64-shared.pc build"; }
    status=0
    LD_LIBRARY_PATH="$root/$libdir" "$out/pc_shared_kernel" >"$out/pc-shared-run.txt" 2>&1 || status=$?
    [ "$status" = 0 ] && [ "$(tail -n 1 "$out/pc-shared-run.txt")" = ok ] ||
      { cat "$out/pc-shared-run.txt"; fail "the alloca64-shared.pc build: exit status $status, or no \"ok\" last"; }
  fi

  # A compiler whose default standard is older than the headers need
  # (Debian 12's clang++: gnu++14), with the standard left at its default:
  # every installed header compiles, through the pkg-config flags and
  # through the CMake package.
  [ "$os" = linux ] || return 0
  step "the installed headers under clang++ at its default standard"
  local headers=$out/all_headers.cpp
  (cd "$root/include/alloca64" && find . -name '*.h' | sort | sed 's|^\./\(.*\)|#include "\1"|') >"$headers"
  echo "int main() { return 0; }" >>"$headers"
  # shellcheck disable=SC2086,SC2046  # the flags are words
  clang++ -fsyntax-only $user_warnings $(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig" \
    pkg-config --cflags alloca64) "$headers" 2>"$out/clang-pc.log" ||
    { cat "$out/clang-pc.log"; fail "the installed headers under clang++ with the pkg-config flags"; }
  mkdir -p "$out/clang-project"
  cp "$headers" "$out/clang-project/all_headers.cpp"
  cat >"$out/clang-project/CMakeLists.txt" <<'EOF_PROJECT'
cmake_minimum_required(VERSION 3.20)
project(headers_at_default_standard LANGUAGES CXX)
find_package(alloca64 CONFIG REQUIRED)
add_library(all_headers OBJECT all_headers.cpp)
target_link_libraries(all_headers PRIVATE alloca64::stack alloca64::caller_options)
EOF_PROJECT
  CXX=clang++ cmake -S "$out/clang-project" -B "$out/clang-project/build" -G Ninja "$(find_options "$root")" \
    -DCMAKE_CXX_FLAGS="$user_warnings" >"$out/clang-cmake.log" 2>&1 &&
    cmake --build "$out/clang-project/build" >>"$out/clang-cmake.log" 2>&1 ||
    { cat "$out/clang-cmake.log"; fail "the installed headers under clang++ through find_package(alloca64)"; }
}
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
user_warnings="-Wall -Wextra -Werror"
if [ "$os" = linux ]; then
  cxx=(c++) link=(-pthread)
else
  cxx=(x86_64-w64-mingw32-g++-posix) link=(-static)
fi
use_package "$prefix" prefix-user

# Without python3, which the check needs in every build, the package is not
# found, and the message says why (rather than the first build failing after
# its link).
step "find_package(alloca64) without python3"
if cmake -S "$src/examples" -B "$work/no-python" -G Ninja "${toolchain_options[@]}" "$(find_options "$prefix")" \
     -DPython3_EXECUTABLE="$work/no-python/bin/python3" >"$work/no-python.log" 2>&1; then
  cat "$work/no-python.log"
  fail "examples/ was configured with no python3"
fi
tr -s ' \n' ' ' <"$work/no-python.log" >"$work/no-python-joined.log"
expect_line "$work/no-python-joined.log" 'package "alloca64" is considered to be NOT FOUND' "configuring without python3"
expect_line "$work/no-python-joined.log" "alloca64-check-callers, which runs after every build of a target that uses the allocator, needs python3" \
  "configuring without python3"

# --- 3. The packages ------------------------------------------------------------
if [ "$app" != ON ]; then
  step "no program in this build (ALLOCA64_BUILD_APP=$app): no package of it"
  echo "package test: passed ($((SECONDS - started)) s)"
  exit 0
fi
step "cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
if [ "$os" = linux ]; then
  program_deb=$work/cpack/alloca64_${version}_amd64.deb
  dev_deb=$work/cpack/liballoca64-dev_${version}_amd64.deb
  runtime_deb=$work/cpack/liballoca64-1_${version}_amd64.deb
  for deb in "$program_deb" "$dev_deb" "$runtime_deb"; do [ -f "$deb" ] || { ls "$work/cpack"; fail "no $deb"; }; done
  # Debian's own check of packages: no error and no warning on either (the
  # informational tags are listed, and pass).
  step "lintian"
  lintian --fail-on error,warning --display-info "$program_deb" "$dev_deb" "$runtime_deb" >"$work/lintian.txt" 2>&1 ||
    { cat "$work/lintian.txt"; fail "lintian found errors or warnings"; }
  cat "$work/lintian.txt"
  . "$src/tests/package/check_deb.sh"
  . "$src/tests/package/check_dev_deb.sh"
else
  . "$src/tests/package/check_zip.sh"
fi
echo "package test: passed ($((SECONDS - started)) s)"
