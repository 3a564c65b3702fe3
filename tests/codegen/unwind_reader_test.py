#!/usr/bin/env python3
"""The check's own reader of .eh_frame gives, for every FDE of each binary,
the rules for the frame's address (CFA) that GNU readelf's interpretation
of the same call frame instructions gives (readelf --debug-dump=frames-interp).

Usage: unwind_reader_test.py CHECKER READELF BINARY...
"""
import importlib.util
import re
import subprocess
import sys

checker, readelf, binaries = sys.argv[1], sys.argv[2], sys.argv[3:]
loader_spec = importlib.util.spec_from_file_location("check_alloca_callers", checker)
check = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(check)


def readelf_rows(binary):
    """{(start, end): [(loc, cfa)]} of .eh_frame, as readelf interprets it."""
    out = subprocess.run([readelf, "--debug-dump=frames-interp", "-W", binary], check=True, capture_output=True,
                         text=True).stdout
    fdes, rows, in_eh_frame = {}, None, False
    for line in out.splitlines():
        if line.startswith("Contents of the "):
            in_eh_frame = line.startswith("Contents of the .eh_frame section")
            rows = None
            continue
        if not in_eh_frame:
            continue
        m = re.search(r"FDE cie=\w+ pc=([0-9a-f]+)\.\.([0-9a-f]+)", line)
        if m:
            rows = fdes.setdefault((int(m.group(1), 16), int(m.group(2), 16)), [])
        elif re.search(r" (CIE|ZERO terminator)\b", line):
            rows = None
        else:
            m = re.match(r"^([0-9a-f]{16}) (\S+)", line)
            if m and rows is not None:
                rows.append((int(m.group(1), 16), m.group(2)))
    return fdes


failed = False
for binary in binaries:
    with open(binary, "rb") as f:
        ours = {(start, end): rows for start, end, rows in check.unwind_rows(check.Elf(f.read()))}
    theirs = readelf_rows(binary)
    differ = []
    for key in sorted(set(ours) | set(theirs)):
        mine, other = ours.get(key), theirs.get(key)
        # readelf prints no row for an FDE without instructions of its own:
        # the CIE's initial rule holds all through it.
        if other == [] and mine is not None and len(mine) == 1 and mine[0][0] == key[0]:
            continue
        if mine != other:
            differ.append((key, mine, other))
    print("%s: %d FDEs, %d differ" % (binary, len(theirs), len(differ)))
    for (start, end), mine, other in differ[:10]:
        print("  %x..%x: check %s, readelf %s" % (start, end, mine, other))
    if not theirs or differ:
        failed = True
sys.exit(1 if failed else 0)
