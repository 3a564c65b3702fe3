#!/usr/bin/env python3
"""One case of the caller check's matrix: builds matrix_owners.cpp (right
owners, with the caller options) and matrix_wrong_callers.cpp (wrong callers,
without a frame pointer) with one compiler and one set of options, links them
with the allocator, and runs the check on the program with one disassembler.
The check must pass every right owner and refuse every wrong caller, each for
its rule.

Usage: matrix_case.py --check CHECK --cxx CXX --objdump OBJDUMP --allocator LIB
       --include DIR --work DIR --caller-options "OPTS" [--options "OPTS"]
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
for option in ("--check", "--cxx", "--objdump", "--allocator", "--include", "--work", "--caller-options"):
    parser.add_argument(option, required=True)
parser.add_argument("--options", default="")
args = parser.parse_args()
options = shlex.split(args.options)
os.makedirs(args.work, exist_ok=True)
for tool in (args.cxx, args.objdump):
    if shutil.which(tool) is None:
        sys.exit("not found: %s (llvm-objdump: Debian's llvm; tools/deps.sh test installs it)" % tool)


def run(command):
    print("+ " + " ".join(shlex.quote(c) for c in command), flush=True)
    subprocess.run(command, check=True)


base = [args.cxx, "-std=c++20", "-I", args.include, *options]
owners, wrong, program = (os.path.join(args.work, n) for n in ("owners.o", "wrong_callers.o", "matrix"))
run([*base, *shlex.split(args.caller_options), "-c", os.path.join(here, "matrix_owners.cpp"), "-o", owners])
run([*base, "-fomit-frame-pointer", "-c", os.path.join(here, "matrix_wrong_callers.cpp"), "-o", wrong])
run([*base, owners, wrong, args.allocator, "-o", program])

check = subprocess.run([sys.executable, args.check, "--objdump", args.objdump, "--list", program],
                       capture_output=True, text=True)
out = check.stdout
print(out + check.stderr)
lines = out.splitlines()
checked = [l.strip()[len("checked "):] for l in lines if l.strip().startswith("checked ")]
failures = [l.strip()[len("FAIL "):] for l in lines if l.strip().startswith("FAIL ")]
problems = []
if check.returncode != 1:
    problems.append("the check exited with %d, not 1 (refused)" % check.returncode)

# Right owners: checked, and not one failure.
right = ["long MatrixOwner<%d>(long)" % n for n in range(80, 137, 8)] + \
    ["MatrixReleasingOwner(long)", "MatrixCatchingOwner(long)", "matrix_frame_forms"]
for owner in right:
    if not any(c == owner or c.startswith(owner + " (") for c in checked):
        problems.append("not checked: " + owner)
    for f in failures:
        if f.startswith(owner):
            problems.append("a right owner refused: " + f)


def refused(what, rule):
    return any(f.startswith(what) and "[rule %d:" % rule in f for f in failures)


# Wrong callers: each refused for its rule.
# The frame without a frame pointer: refused by rule 1, or where a sanitizer
# gives it a frame pointer of its own (clang's address sanitizer), for
# addressing it through %rsp or leaving it other than from the frame pointer.
expected = [
    ("matrix_wrong_missing_frame:", (1, 2, 3), ""),
    ("matrix_wrong_through_pointer:", (8,), "takes the address of stack_alloca"),
    ("data at ", (8,), "(matrix_allocator): holds the address of stack_alloca"),
]
# Under the address sanitizer the allocator whose address is taken is the
# header's inline routine that wraps it with redzones (stack::_alloca).
def names_allocator(failure, words):
    return words in failure or words.replace("stack_alloca", "stack::_alloca(") in failure


for what, rules, words in expected:
    if not any(f.startswith(what) and names_allocator(f, words) and any("[rule %d:" % r in f for r in rules)
               for f in failures):
        problems.append("not refused: %s %s [rule %s]" % (what, words, " or ".join(map(str, rules))))
# The tail call: refused whatever the compiler made of it, and for jumping to
# the allocator when it made it a jump.
if not any(f.startswith("matrix_wrong_tail_call:") for f in failures):
    problems.append("not refused: matrix_wrong_tail_call")
disassembly = subprocess.run([args.objdump, "-d", "--no-show-raw-insn", program], check=True,
                             capture_output=True, text=True).stdout
body = re.search(r"<matrix_wrong_tail_call>:\n(.*?)\n\n", disassembly + "\n\n", re.S)
if body and re.search(r"\bjmpq?\s+(0x)?[0-9a-f]+ <stack_alloca>", body.group(1)) and \
        not refused("matrix_wrong_tail_call:", 6):
    problems.append("a tail call to the allocator not refused by rule 6")
# Nothing else: a failure that names neither a wrong caller nor a right owner
# (above) is the check refusing something right (the allocator's own code,
# the C++ library's).
for f in failures:
    if not f.startswith(("matrix_wrong_", "data at ", *right)):
        problems.append("refused, though not a wrong caller: " + f)

for p in problems:
    print("MATRIX: " + p)
sys.exit(1 if problems else 0)
