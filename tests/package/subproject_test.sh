#!/usr/bin/env bash
# The allocator taken as a subproject (subproject/CMakeLists.txt), as a
# project of its own takes it: by FetchContent from a local clone of the tree
# as it stands (no network), and by add_subdirectory of the tree. Each way:
# the owner built, the check run after its build, the owner run; after a
# change of the owner's source the check runs again with the new build; the
# broken owner's build fails in the check; and without python3 the first
# call of alloca64_check_callers says what is missing. The consumer names no
# C++ standard and has targets of its own named `stack` and `simd`; its
# `all` builds the allocator and nothing else of the tree, and the tree
# turns on nothing of the consumer's (no compile_commands.json).
#
# Usage: subproject_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$build/package-subproject-test
rm -rf "$work"
mkdir -p "$work"
started=$SECONDS

fail() { echo "subproject test: FAIL: $*" >&2; exit 1; }
step() { echo "--- $* ($((SECONDS - started)) s)"; }
expect_line() { grep -qF -- "$2" "$1" || { cat "$1"; fail "$3: no line with \"$2\""; }; }

# The consumer's own tree: its CMakeLists.txt and the examples' owners, so
# that the test changes its copies and never the source tree.
consumer=$work/consumer
mkdir -p "$consumer"
cp "$src/tests/package/subproject/"{CMakeLists.txt,own_simd.cpp,own_names.cpp} \
   "$src/examples/"{ExampleOwners.cmake,aligned_kernel.cpp,broken_owner.cpp} "$consumer/"

# A repository of the tree as it stands (its tracked files and the new ones
# that git would not ignore, uncommitted changes included), for FetchContent
# to clone.
step "a repository of $src"
origin=$work/origin
git init -q "$origin"
git --git-dir="$origin/.git" --work-tree="$src" add -A
git --git-dir="$origin/.git" -c user.name=test -c user.email=test@localhost commit -q -m "the tree under test"
tag=$(git --git-dir="$origin/.git" rev-parse HEAD)
echo "$(git --git-dir="$origin/.git" ls-files | wc -l) files, commit $tag"

for way in fetch subdirectory; do
  out=$work/$way
  mkdir -p "$out"
  case $way in
    fetch) options=(-DALLOCA64_GIT="$origin" -DALLOCA64_GIT_TAG="$tag") ;;
    subdirectory) options=(-DALLOCA64_SOURCE="$src") ;;
  esac
  step "$way: configuring and building"
  cmake -S "$consumer" -B "$out/build" -G Ninja "${options[@]}" >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log"; fail "$way: configuring"; }
  [ "$way" = subdirectory ] || expect_line "$out/configure.log" "alloca64: OS files" "$way: the clone configured"
  cmake --build "$out/build" >"$out/build.log" 2>&1 || { cat "$out/build.log"; fail "$way: building"; }
  # Nothing of the program or the tests was built.
  for part in app tests; do
    for dir in "$out/build/_deps/alloca64-build/$part" "$out/build/alloca64/$part"; do
      [ ! -e "$dir" ] || fail "$way: $dir: the tree's $part was configured"
    done
  done
  expect_line "$out/build.log" "aligned_kernel: 3 routines that call the allocator" "$way: the check after the build"
  expect_line "$out/build.log" "codegen check: passed" "$way: the check after the build"
  # The tree's compiler warnings stay in its own build: neither the
  # consumer's sources nor the allocator's built for it get them, nor
  # -Werror when CI=true.
  ninja -C "$out/build" -t commands >"$out/commands.txt"
  if grep -n -e '-Wall' -e '-Wextra' -e '-Werror' "$out/commands.txt"; then
    fail "$way: the tree's warning options reached the consumer's build"
  fi
  [ ! -e "$out/build/compile_commands.json" ] || fail "$way: the tree turned on the consumer's compile_commands.json"
  if grep -n '^CMAKE_INSTALL_LIBDIR' "$out/build/CMakeCache.txt"; then
    fail "$way: the tree set the consumer's CMAKE_INSTALL_LIBDIR"
  fi
  # Of the tree's libraries, the allocator alone was built.
  built=$(cd "$out/build" && find . -name '*.a' -printf '%f\n' | sort)
  [ "$built" = "$(printf '%s\n' liballoca64_stack.a libsimd.a | sort)" ] ||
    fail "$way: the libraries built are not the allocator's and the consumer's simd alone: $built"
  # The consumer's own targets named stack and simd.
  [ "$("$out/build/own_names")" = "own simd: 42" ] || fail "$way: own_names did not print \"own simd: 42\""

  step "$way: running aligned_kernel"
  status=0
  "$out/build/aligned_kernel" >"$out/run.txt" 2>&1 || status=$?
  cat "$out/run.txt"
  [ "$status" = 0 ] || fail "$way: aligned_kernel: exit status $status"
  [ "$(tail -n 1 "$out/run.txt")" = ok ] || fail "$way: aligned_kernel did not end with \"ok\""

  # After a change of the owner's source the check runs on the new build.
  step "$way: building again after a change of the owner"
  echo "// changed" >>"$consumer/aligned_kernel.cpp"
  cmake --build "$out/build" >"$out/rebuild.log" 2>&1 || { cat "$out/rebuild.log"; fail "$way: building again"; }
  expect_line "$out/rebuild.log" "Linking CXX executable aligned_kernel" "$way: the second build"
  expect_line "$out/rebuild.log" "aligned_kernel: 3 routines that call the allocator" "$way: the check after the second build"

  step "$way: the broken owner"
  if cmake --build "$out/build" --target broken_owner >"$out/broken.log" 2>&1; then
    cat "$out/broken.log"
    fail "$way: broken_owner was built: the check let it pass"
  fi
  expect_line "$out/broken.log" "FAIL BrokenOwner(long) (_Z11BrokenOwnerl): passes an argument on the stack: " "$way: the broken owner's build"
  expect_line "$out/broken.log" "[rule 2: address the frame only through the frame pointer" "$way: the broken owner's build"
done

# Without python3 the configuration stops at the first target checked, and
# says what to install.
step "add_subdirectory without python3"
if cmake -S "$consumer" -B "$work/no-python" -G Ninja -DALLOCA64_SOURCE="$src" \
     -DPython3_EXECUTABLE="$work/no-python/bin/python3" >"$work/no-python.log" 2>&1; then
  cat "$work/no-python.log"
  fail "the consumer was configured with no python3"
fi
tr -s ' \n' ' ' <"$work/no-python.log" >"$work/no-python-joined.log"
expect_line "$work/no-python-joined.log" "alloca64_check_callers: the caller check alloca64-check-callers needs python3" "configuring without python3"
echo "subproject test: passed ($((SECONDS - started)) s)"
