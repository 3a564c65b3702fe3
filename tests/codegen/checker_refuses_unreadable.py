#!/usr/bin/env python3
"""The codegen check never reports as checked what it cannot read: for each
case it exits with 1 and names what it needed.

Usage: checker_refuses_unreadable.py CHECKER BINARY STATIC_LIBRARY STRIP WORK_DIR [CHECKER OPTIONS...]
(BINARY: a program whose routines call the allocator.)
"""
import os
import shutil
import subprocess
import sys

checker, binary, library, strip, work, options = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], \
    sys.argv[6:]
os.makedirs(work, exist_ok=True)
stripped = os.path.join(work, "stripped" + os.path.splitext(binary)[1])
shutil.copyfile(binary, stripped)
subprocess.run([strip, stripped], check=True)

# (what, binary, options, words the check's message must hold)
cases = [
    ("a stripped binary", stripped, options, "no symbol table (stripped)"),
    ("a static library", library, options, "a static library"),
    ("a missing binary", os.path.join(work, "no-such-binary"), options, "not found"),
    ("a missing disassembler", binary, ["--objdump", os.path.join(work, "no-such-objdump")],
     "the disassembler %s" % os.path.join(work, "no-such-objdump")),
]
with open(binary, "rb") as f:
    if f.read(2) == b"MZ" and shutil.which("llvm-objdump"):
        # LLVM's objdump disassembles PE too, but dumps its unwind information
        # in a form of its own.
        cases.append(("a PE binary read with llvm-objdump", binary, ["--objdump", "llvm-objdump"],
                      "read from binutils' objdump (x86_64-w64-mingw32-objdump)"))
failed = False
for what, subject, opts, words in cases:
    run = subprocess.run([sys.executable, checker, *opts, subject], capture_output=True, text=True)
    print("%s: exit %d\n%s%s" % (what, run.returncode, run.stdout, run.stderr))
    if run.returncode != 1 or words not in run.stderr or "passed" in run.stdout:
        print("FAILED: %s: expected exit 1 and %r" % (what, words))
        failed = True
sys.exit(1 if failed else 0)
