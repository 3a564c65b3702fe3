#!/usr/bin/env python3
"""The codegen check rejects each kind of broken caller in bad_callers.cpp.

Usage: checker_rejects_bad_callers.py CHECKER BINARY [CHECKER OPTIONS...]
"""
import subprocess
import sys

checker, binary, options = sys.argv[1], sys.argv[2], sys.argv[3:]
run = subprocess.run([sys.executable, checker, *options, binary], capture_output=True, text=True)
out = run.stdout
print(out)
expected = [
    ("bad_no_frame_pointer", "sets up no frame pointer"),
    ("bad_stack_arguments", "passes an argument on the stack"),
    ("bad_restore_by_add", "moves %rsp other than from the frame pointer"),
    ("bad_restore_by_add", "returns without restoring %rsp from the frame pointer"),
    ("bad_restore_by_add", "unwind information at a call does not use the frame pointer"),
]
with open(binary, "rb") as f:
    if f.read(2) == b"MZ":  # Windows: the probing of frames larger than a page
        expected += [
            ("bad_unprobed_large_frame", "more than a page, without probing"),
            ("bad_unprobed_register_lowering", "more than a page without probing"),
        ]
missing = [e for e in expected if not any(e[0] in line and e[1] in line for line in out.splitlines())]
if run.returncode != 1:
    print("expected exit code 1, got %d" % run.returncode)
for name, what in missing:
    print("not reported: %s: %s" % (name, what))
sys.exit(0 if run.returncode == 1 and not missing else 1)
