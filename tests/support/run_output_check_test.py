#!/usr/bin/env python3
"""run_output_check against a log of the commands' runs, right and spoilt.

The log (run_output_check_log.txt) is the window's empty first line and
four runs the commands wrote from a fixed seed: mixed, recursive, mixed,
recursive. Each case hands the checker that text, or the text with one
fault, and the kinds of runs; the checker must pass the right ones silently
and name the fault of the others.

Usage: run_output_check_test.py [--wine WINE_RUN] CHECKER LOG
  (WINE_RUN, tools/wine_run.sh, runs the Windows checker under Wine)
Exits 0 when every case gives what it should, 1 otherwise.
"""

import argparse
import os
import subprocess
import sys
import tempfile

KINDS = ["mixed", "recursive", "mixed", "recursive"]


def replaced(old, new):
    """The text with the one occurrence of old replaced by new."""
    def edit(text):
        if text.count(old) != 1:
            raise SystemExit("run_output_check_test: %r is not in the log exactly once" % old)
        return text.replace(old, new)
    return edit


def without_line(start):
    """The text without its one line that begins with start."""
    def edit(text):
        lines = text.split("\n")
        found = [i for i, line in enumerate(lines) if line.startswith(start)]
        if len(found) != 1:
            raise SystemExit("run_output_check_test: no one line begins %r" % start)
        del lines[found[0]]
        return "\n".join(lines)
    return edit


def decimal_comma(text):
    """The numbers of the mixed runs written with a comma: "%.3f" gives
    three digits after the point (the headings' points have none)."""
    lines = []
    for line in text.split("\n"):
        out = list(line)
        for i in range(1, len(line) - 3):
            if line[i] == "." and line[i - 1].isdigit() and line[i + 1:i + 4].isdigit():
                out[i] = ","
        lines.append("".join(out))
    return "\n".join(lines)


def same(text):
    return text


# (what, the log's text from the right one, the checker's arguments besides
# the log, its exit code, what its output must contain: empty when right)
CASES = [
    ("the right log", same, KINDS, 0, ""),
    ("the right log with Windows line breaks", lambda t: t.replace("\n", "\r\n"), KINDS, 0, ""),
    ("the right log with a decimal comma", decimal_comma, ["--decimal-separator=,"] + KINDS, 0, ""),
    ("a decimal comma where a point is due", decimal_comma, KINDS, 1,
     "run 1 (mixed, from line 2): line 6 \" 1\t2,692\t"),
    ("a wrong sum of two operands", replaced("\t5.402\t", "\t5.502\t"), KINDS, 1,
     "run 1 (mixed, from line 2): line 6 \" 1\t2.692\t2.710\t5.502\t"),
    ("a wrong running total", replaced("Allocation=26524", "Allocation=26528"), KINDS, 1,
     "run 2 (recursive, from line 28): line 2 \"Partial Level: 1, Allocation Size:21108, Partial Accumulated "
     "Allocation=26528\": accumulated size is not the size plus the line before"),
    ("a missing line", without_line(" 3\t-3.468\t"), KINDS, 1,
     "run 3 (mixed, from line 41): line 19 \" 4\t-4.253\t"),
    ("an extra line", lambda t: t + "Sum=49995000\n", KINDS, 1,
     "1 line after the 4 runs, from line 83 \"Sum=49995000\""),
    ("runs out of order", same, ["mixed", "mixed", "recursive", "recursive"], 1,
     "run 2 (mixed, from line 28): line 1 \"Partial Level: 0, "),
    ("a run missing", same, KINDS + ["mixed"], 1, "4 runs in the log, not 5"),
    ("no empty first line", lambda t: t[1:], KINDS, 1, "the log does not start with its empty line"),
    ("a kind of run it does not know", same, ["mixed", "linear"], 2, "not a kind of run nor an option: \"linear\""),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", help="tools/wine_run.sh: run the checker under Wine")
    ap.add_argument("checker")
    ap.add_argument("log")
    args = ap.parse_args()
    runner = [args.wine] if args.wine else []
    with open(args.log, encoding="utf-8", newline="") as f:
        right = f.read()

    failures = []

    def run(what, argv, text, code, want):
        r = subprocess.run(runner + [args.checker] + argv, input=text.encode("utf-8"), capture_output=True,
                           timeout=120)
        said = (r.stdout + r.stderr).decode("utf-8", errors="replace").replace("\r\n", "\n")
        if r.returncode != code or (want not in said if want else said):
            failures.append("%s: exit code %d, %r; due: %d, %r" % (what, r.returncode, said, code, want))
        else:
            print("run_output_check_test: %s: %s" % (what, said.strip() or "passed"), flush=True)

    for what, edit, argv, code, want in CASES:
        run(what, argv, edit(right), code, want)

    # The log from a file instead of standard input (nothing there).
    with tempfile.TemporaryDirectory() as work:
        spoilt = os.path.join(work, "log.txt")
        with open(spoilt, "w", encoding="utf-8", newline="") as f:
            f.write(replaced("Accumulated: 279404", "Accumulated: 279400")(right))
        run("a wrong summary, from a file", ["--log=" + spoilt] + KINDS, "", 1,
            "run 2 (recursive, from line 28): line 13 \"Levels 11, Accumulated: 279400\": "
            "expected \"Levels 11, Accumulated: 279404\"")
        run("a file that is not there", ["--log=" + os.path.join(work, "none.txt")] + KINDS, "", 2, "cannot read")

    for f in failures:
        print("run_output_check_test: FAILED: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
