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

# binary (relative to the build directory) and its gtest filter
runs=(
  "tests/stack/stack_tests -Linux/StackKinds.*/Fiber*:Linux/StackKinds.*/HeapFiber*:Linux/UndeclaredStacks.*:Linux/MainThreadUnderStackLimits.*"
  "tests/stack/alloca_signal_tests *"
  "tests/reliability/reliability_stack_tests -AllocaArguments.NullTotalForReleaseFaultsBeforeAnythingMoves"
  "tests/rtl/rtl_tests -RoundDeathTest.InexactResultTrapsWhenPrecisionIsUnmasked:Round.InexactResultRaisesOnlyTheMaskedPrecisionFlag:SetMXCSRExceptionMask.ReplacesMasksClearsFlagsKeepsTheRest:RestoreDefaultMXCSR.UndoesChangesAndClearsRaisedFlags:BoundaryScopes.*"
  "tests/faults/faults_tests Faults.EmptyRangeIsRefused:Faults.SignalSentByAProcessTakesTheDefaultAction"
  "tests/simd/simd_tests -Kernels.BadAddressesAreAccessViolations:Kernels/KernelTraps.*:Kernels/KernelMisaligned.*:Kernels.AvxFloatArithMatchesScalarReference:Kernels.SquareRootOfNegativeIsQuietNaNWithoutException:Kernels.ZeroByZeroIsQuietNaNWithoutException"
  "tests/forms/form_description_tests *"
  "tests/forms/forms_tests -FormTest.TheToolkitRunsMaskedAndTheProgramUnderItsOwnSetting"
  "tests/app/demoform_tests -Paths/TrapInClickTest.*"
  "tests/scenarios/scenario_tests -Commands/MixedArith.ZeroDivisorIsReportedAndTheNextRunWorks/*:Faults/FaultInClick.*/ZeroDivisor"
  "tests/reliability/reliability_window_tests -Kinds/Faults.*/ZeroDivisor_*:ToolkitTraps.* --clicks=500"
)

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
  read -r binary filter extra <<<"$run"
  [ -x "$build/$binary" ] || continue
  name=$(basename "$binary")
  (
    LD_PRELOAD=$preload valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --max-stackframe=$max_stackframe \
      --errors-for-leak-kinds=definite --show-leak-kinds=definite \
      --suppressions=tools/valgrind/memcheck.supp --log-file="$logs/$name.valgrind" \
      "$build/$binary" --gtest_filter="$filter" ${extra:-} >"$logs/$name.out" 2>&1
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
