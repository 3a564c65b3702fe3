#!/usr/bin/env python3
"""What valgrind's memcheck reports of an _alloca block: runs
memcheck_blocks once per case under memcheck and checks its report.

Memcheck follows the stack pointer, so it sees a block's bytes become
addressable (and undefined) when _alloca lowers it, and stop being so when
_alloca_release or the owner's return raises it again: it reports a branch
on a byte never written, and an access to a block that has ended, once that
lies more than 128 bytes (the ABI's red zone, which valgrind allows) below
the stack pointer. It cannot see an access from one block into the next, or
past a block into its owner's frame: all of that is live stack.

Usage: memcheck_blocks_test.py VALGRIND SUPPRESSIONS BINARY
Exit status 0 when every case is reported as the table says, 1 otherwise.
"""

import subprocess
import sys

# case, the report memcheck must give (None: no report at all)
CASES = [
    ("from-one-block-into-the-next", None),
    ("past-the-end-into-the-owners-frame", None),
    ("undefined-byte-decides-a-branch", "Conditional jump or move depends on uninitialised value"),
    ("after-a-release", "Invalid read of size 1"),
    ("after-a-release-within-the-red-zone", None),
    ("after-the-owner-returned", "Invalid read of size 1"),
]


def main():
    valgrind, suppressions, binary = sys.argv[1:4]
    failed = 0
    for case, expected in CASES:
        run = subprocess.run(
            [valgrind, "--tool=memcheck", "-q", "--error-exitcode=99", "--suppressions=" + suppressions, binary, case],
            capture_output=True, text=True, timeout=300)
        report = run.stderr
        if expected is None:
            ok = run.returncode == 0 and "==" not in report
        else:
            ok = run.returncode == 99 and expected in report
            if ok and expected.startswith("Invalid"):
                ok = "below stack pointer" in report
        print(f"{'ok' if ok else 'WRONG'}: {case}: expected {expected or 'no report'}")
        if not ok:
            print(f"  exit status {run.returncode}, memcheck said:\n{report}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
