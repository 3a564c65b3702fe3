#!/usr/bin/env bash
# The allocator's installed package inside shared objects (Linux): the
# component "library" installed alone into a prefix of its own, and
# shared_objects/ built against it: a shared library and a module, each an
# owner linking the static library, checked by the installed check after
# their builds, and a host that links the one and opens the other with
# dlopen, calling each on its main thread and on a new thread. And one
# allocator for the process: a program and the module it opens, both linking
# the shared allocator liballoca64.so (the components "library" and
# "runtime"), each taking a block on a stack the other declared.
#
# Usage: shared_objects_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$build/package-test-shared-objects
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

fail() { echo "shared objects test: FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --component library >"$work/install.log"
cmake --install "$build" --prefix "$prefix" --component runtime >>"$work/install.log"
project=$work/project
cmake -S "$src/tests/package/shared_objects" -B "$project" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configuring"; }
cmake --build "$project" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building"; }
cat "$work/build.log"
for object in libowner_library.so owner_module.so; do
  grep -qF "$object: 3 routines that call the allocator" "$work/build.log" ||
    fail "the check after the build of $object did not report its 3 owners"
done
for object in libdeclaring_module.so one_allocator_host; do
  grep -qF "$object: 1 routine that calls the allocator" "$work/build.log" ||
    fail "the check after the build of $object did not report its owner"
done
[ "$(grep -c 'codegen check: passed' "$work/build.log")" = 4 ] || fail "the check did not pass on all four objects"
status=0
"$project/host" >"$work/run.txt" 2>&1 || status=$?
cat "$work/run.txt"
[ "$status" = 0 ] || fail "host: exit status $status"
for line in "shared library, main thread: ok" "shared library, new thread: ok" "module, main thread: ok" \
            "module, new thread: ok"; do
  grep -qxF -- "$line (0)" "$work/run.txt" || fail "no line \"$line\""
done
[ "$(tail -n 1 "$work/run.txt")" = ok ] || fail "host did not end with \"ok\""

# One allocator: both objects name the one shared object, and each finds the
# stack the other declared.
for object in libdeclaring_module.so one_allocator_host; do
  readelf -d "$project/$object" | grep -qF 'Shared library: [liballoca64.so.1]' ||
    fail "$object does not link liballoca64.so.1"
done
status=0
"$project/one_allocator_host" >"$work/one-allocator.txt" 2>&1 || status=$?
cat "$work/one-allocator.txt"
[ "$status" = 0 ] || fail "one_allocator_host: exit status $status"
for line in "declared by the program, a block of the module: ok" "declared by the module, a block of the program: ok"; do
  grep -qxF -- "$line (0)" "$work/one-allocator.txt" || fail "no line \"$line\""
done
echo "shared objects test: passed"
