#!/usr/bin/env bash
# Runs the test binaries of build/ under valgrind's memcheck. Any memcheck
# error, or a definite leak, fails the run (exit code 99 from valgrind);
# so does a failing test.
#
# What valgrind cannot follow, and what is done about it (the least that
# lets the rest run):
#  * _alloca probes each page of a block before it moves the stack pointer
#    onto it, so its probe bytes lie below the stack pointer. memcheck
#    reports such writes, and valgrind grows the main thread's stack only
#    for touches at or above the stack pointer. tools/valgrind/memcheck.supp
#    excuses the one-byte writes inside stack_alloca (nothing else), and
#    tools/valgrind/grow_main_stack.c, preloaded, reaches down the main
#    thread's stack before main() so that its pages exist.
#  * valgrind keeps no MXCSR exception masks or flags (MXCSR reads back as
#    0x1F80 whatever was set) and raises no floating-point traps; the fault
#    it raises for an integer division by zero is not the processor's. The
#    tests of those mechanisms are left out below. (A misaligned vector
#    operand it does fault as the processor does; those tests run.)
#  * Tests that read or write bad addresses on purpose (to see the fault
#    become an exception) are left out: memcheck rightly reports the access.
#  * Fibers switched to with swapcontext: valgrind takes the switch for a
#    frame's growth and reports the reads of the frames left on the other
#    stack; and the tests that re-execute themselves under another stack
#    limit would start the valgrind binary. Those cases run natively only.
#  Every such test carries the CTest label no-memcheck, set where it is
#  defined with the reason (alloca64_discover_tests in tests/CMakeLists.txt);
#  this script runs each GoogleTest program of the build once under memcheck
#  with the labelled tests left out, so that a renamed test keeps its label.
#  * Two leaks inside system libraries (glibc's newlocale, fontconfig) are
#    suppressed.
# Usage: tools/memcheck.sh [BUILD_DIR]   (default build/, built already)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cd "$root"
tools/deps.sh memcheck || exit 2

preload=$build/grow_main_stack.so
cc -O1 -fPIC -shared -o "$preload" tools/valgrind/grow_main_stack.c || exit 2

# One run per GoogleTest program: "<binary> <gtest filter> [extra arguments]",
# the filter leaving out the tests labelled no-memcheck. The soak is not run.
mapfile -t runs < <(ctest --test-dir "$build" --show-only=json-v1 -LE soak | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
by_binary = {}
for test in tests:
    command = test.get("command") or []
    filters = [a for a in command if a.startswith("--gtest_filter=")]
    if len(filters) != 1:
        continue  # not a single GoogleTest case (scripts, the codegen check)
    labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
    run = by_binary.setdefault(command[0], {"in": 0, "out": []})
    if "no-memcheck" in labels:
        run["out"].append(filters[0].split("=", 1)[1])
    else:
        run["in"] += 1
for binary, run in sorted(by_binary.items()):
    if run["in"]:
        print(binary, "-" + ":".join(run["out"]) if run["out"] else "*")
')
[ "${#runs[@]}" -gt 0 ] || { echo "memcheck: no GoogleTest program in $build (built and configured?)" >&2; exit 2; }
# The load test with fewer clicks: under memcheck a click takes some 50 times longer.
extra_reliability_window_tests=--clicks=500

# A block of several MiB moves the stack pointer further than valgrind
# believes a frame can (2 MB), and it would take the move for a switch to
# another stack; the blocks that fill a default 8 MiB thread stack are
# frames like any other.
max_stackframe=$((16 * 1024 * 1024))

export QT_QPA_PLATFORM=offscreen
logs=$build/memcheck
mkdir -p "$logs"
failed=0
pids=() names=()
for run in "${runs[@]}"; do
  read -r binary filter <<<"$run"
  [ -x "$binary" ] || continue
  name=$(basename "$binary")
  extra_var=extra_${name//[^A-Za-z0-9_]/_}
  extra=${!extra_var:-}
  (
    LD_PRELOAD=$preload valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --max-stackframe=$max_stackframe \
      --errors-for-leak-kinds=definite --show-leak-kinds=definite \
      --suppressions=tools/valgrind/memcheck.supp --log-file="$logs/$name.valgrind" \
      "$binary" --gtest_filter="$filter" $extra >"$logs/$name.out" 2>&1
  ) &
  pids+=($!) names+=("$name")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"
  rc=$?
  summary=$(grep -h "ERROR SUMMARY" "$logs/${names[$i]}.valgrind" | tail -n 1 | sed 's/^==[0-9]*== //')
  tests=$(grep -h -E '^\[  PASSED  \]' "$logs/${names[$i]}.out" | tail -n 1)
  echo "memcheck: ${names[$i]}: exit $rc; $summary; $tests"
  if [ "$rc" -ne 0 ]; then
    failed=1
    echo "  see $logs/${names[$i]}.valgrind and $logs/${names[$i]}.out"
  fi
done
exit $failed
