#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer (with LeakSanitizer)
# and UndefinedBehaviorSanitizer into build-asan/, and runs the tests there.
# Any sanitizer report fails its test: the build stops at the first one
# (-fno-sanitize-recover=all) and LeakSanitizer exits non-zero.
#
# Options that differ from the defaults, and why:
#   detect_stack_use_after_return=1  the strictest stack checking: locals
#                     of instrumented routines move to fake frames on the heap;
#                     the stack blocks of _alloca stay on the real stack and
#                     are checked there, through their redzones
#                     (stack/alloca.h). Without it (=0) the sanitizer's own
#                     scope poison of frames that an exception left on a
#                     fiber's stack stays there (its no-return handling
#                     clears only stacks it knows) and is reported by later
#                     frames on that stack
#   handle_sigfpe=0   the program turns arithmetic traps into exceptions
#                     itself, and its death tests expect a trap to end the
#                     process by SIGFPE; ASan would report it as its own error
#   suppressions      tools/lsan.supp: two leaks inside system libraries
#
# The soak and the codegen matrix (separate builds of their own) are left out.
# Usage: tools/sanitize.sh [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/deps.sh build sanitize
cmake --preset asan >/dev/null
cmake --build build-asan
export ASAN_OPTIONS=detect_stack_use_after_return=1:handle_sigfpe=0:detect_leaks=1
export LSAN_OPTIONS=suppressions=$root/tools/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -LE soak "$@"
