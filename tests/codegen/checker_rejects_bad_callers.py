#!/usr/bin/env python3
"""The codegen check rejects each kind of broken caller in bad_callers.cpp.

Usage: checker_rejects_bad_callers.py CHECKER BINARY [CHECKER OPTIONS...]
"""
import re
import subprocess
import sys

checker, binary, options = sys.argv[1], sys.argv[2], sys.argv[3:]
run = subprocess.run([sys.executable, checker, *options, binary], capture_output=True, text=True)
out = run.stdout
print(out)
# (routine, what it does wrong, the rule it breaks): each on one line, with
# the instruction's address and text between them.
expected = [
    ("bad_no_frame_pointer", "sets up no frame pointer", "[rule 1:"),
    ("bad_stack_arguments", "passes an argument on the stack", "[rule 2:"),
    ("bad_restore_by_add", "moves %rsp other than from the frame pointer", "[rule 3:"),
    ("bad_restore_by_add", "returns without restoring %rsp from the frame pointer", "[rule 3:"),
    ("bad_restore_by_add", "unwind information at a call does not use the frame pointer", "[rule 4:"),
    ("bad_through_pointer", "takes the address of stack_alloca other than to call it", "[rule 8:"),
]
with open(binary, "rb") as f:
    if f.read(2) == b"MZ":  # Windows: the probing of frames larger than a page, the prologue's order
        expected += [
            ("bad_unprobed_large_frame", "more than a page, without probing", "[rule 5:"),
            ("bad_unprobed_register_lowering", "more than a page without probing", "[rule 5:"),
            ("bad_frame_pointer_before_pushes", "after setting the frame pointer", "[rule 7:"),
        ]
instruction = re.compile(r": [0-9a-f]+: \S")


# Under the address sanitizer the allocator whose address is taken is the
# header's inline routine that wraps it with redzones (stack::_alloca).
def says(line, words):
    before, _, after = words.partition("stack_alloca")
    return words in line or (before + "stack::_alloca(" in line and after in line)


missing = [e for e in expected
           if not any(line.strip().startswith("FAIL " + e[0] + ":") and says(line, e[1]) and e[2] in line
                      and instruction.search(line) for line in out.splitlines())]
# The pointer in the data, which no instruction names: one line of its own.
if not any(line.strip().startswith("FAIL data at ") and says(line, "holds the address of stack_alloca")
           and "[rule 8:" in line for line in out.splitlines()):
    missing.append(("data", "holds the address of stack_alloca", "[rule 8:"))
if run.returncode != 1:
    print("expected exit code 1, got %d" % run.returncode)
for name, what, rule in missing:
    print("not reported: %s: %s %s" % (name, what, rule))
sys.exit(0 if run.returncode == 1 and not missing else 1)
