#!/usr/bin/env python3
"""The window and the stack view as a person meets them, on an X display of
their own (Xvfb) of a given size, with or without a window manager
(openbox), at a given Qt scale, or the Windows program under Wine.

The keys on a button: for each way the focus reaches a button (a click with
the mouse, Tab from the log, Shift+Tab from the log) and each key (Enter,
Space, each pressed once, and each held down for two seconds, so that the X
server repeats it), the command runs exactly once for the key (and once for
the click that gave the focus), read back from the log.

The stack view (F2): its window lies inside the screen; on a screen with
room beside the main window it does not cover it at all, on a smaller one it
covers no more of it than the least that a window of its size inside the
screen must; Escape closes it, also without a window manager; F2 opens it
again, and brings it back when it has been minimised (with a window manager,
which minimises).

Usage:
  window_as_met_test.py --checker CHECKER [--screen WxH] [--scale N] [--no-wm] PROGRAM
  window_as_met_test.py --wine WINE_RUN --prefix DIR --checker CHECKER.exe [--screen WxH] [--no-wm] PROGRAM.exe
CHECKER is run_output_check (tests/support), which checks the log read back
after each case (real_input_test.LogChecker).
Exits 0 when every check passes, 1 with the reasons otherwise.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input_test import (FORM_DESCRIPTION, IN_LOG, TITLE, VIEW_TITLE, Failure,  # noqa: E402
                             LogChecker, Session, described_buttons, log, read_log)

# How the focus gets to a button, and the button it gets to: a click on the
# first, Tab from the log to the first, Shift+Tab from the log to the last.
FOCUS = [("mouse", 0), ("Tab", 0), ("shift+Tab", -1)]
KEYS = [("Enter", "Return", 0), ("Space", "space", 0), ("Enter held 2 s", "Return", 2), ("Space held 2 s", "space", 2)]


def geometry(session, window):
    """The window's frame on the screen: (left, top, width, height)."""
    out = session.run(["xwininfo", "-id", window]).stdout.decode()
    fields = {}
    for line in out.splitlines():
        if ":" in line:
            name, _, value = line.strip().partition(":")
            fields[name.strip()] = value.strip()
    left, top = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
    width, height = int(fields["Width"]), int(fields["Height"])
    # What the window manager draws around it.
    r = session.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], check=False).stdout.decode()
    if "=" in r:
        l, rt, t, b = (int(x) for x in r.split("=")[1].split(","))
        return left - l, top - t, width + l + rt, height + t + b
    return left, top, width, height


def overlap(a, b):
    w = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    h = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    return w * h if w > 0 and h > 0 else 0


def least_overlap(main, size, screen):
    """The least of main that a window of size inside screen covers (on a
    grid of 4 pixels, and at the screen's edges)."""
    w, h = min(size[0], screen[0]), min(size[1], screen[1])
    xs = sorted(set(list(range(0, screen[0] - w + 1, 4)) + [screen[0] - w]))
    ys = sorted(set(list(range(0, screen[1] - h + 1, 4)) + [screen[1] - h]))
    return min(overlap((x, y, w, h), main) for x in xs for y in ys)


def visible(session, title):
    return session.windows(title)


def mapped_normal(session, window):
    r = session.run(["xprop", "-id", window, "WM_STATE"], check=False).stdout.decode()
    return "Normal" in r or "WM_STATE" not in r


def focus_main(session, window, wm):
    if wm:
        session.run(["xdotool", "windowactivate", "--sync", window], check=False)
    session.run(["xdotool", "mousemove", "--window", window, str(IN_LOG[0]), str(IN_LOG[1]), "click", "1",
                 "sleep", "0.3"])


def client_offset(session, window, scale):
    """Where the main window's client area begins in its X window: Wine
    draws the frame of a window that no window manager manages inside it."""
    with open(FORM_DESCRIPTION, encoding="utf-8") as description:
        form = json.load(description)
    client_width, client_height = form["client_width"] * scale, form["client_height"] * scale
    out = session.run(["xwininfo", "-id", window]).stdout.decode()
    width = int(re.search(r"Width: (\d+)", out).group(1))
    height = int(re.search(r"Height: (\d+)", out).group(1))
    border = max(0, (width - client_width) // 2)
    return border, max(0, height - client_height - border)


def keys_table(session, window, program, scale, checker, expected):
    problems = []
    dx, dy = client_offset(session, window, scale)
    buttons = described_buttons(checker.kinds())
    for how, index in FOCUS:
        name, x, y, kind = buttons[index]
        for key_name, key, hold in KEYS:
            case = "focus by %s on %s, %s" % (how, name, key_name)
            session.run(["xdotool", "mousemove", "--window", window, str(IN_LOG[0] * scale), str(IN_LOG[1] * scale),
                         "click", "1", "sleep", "0.3"])
            if how == "mouse":
                session.run(["xdotool", "mousemove", "--window", window, str(dx + x * scale), str(dy + y * scale),
                             "click", "1", "sleep", "0.3"])
                expected.append(kind)
            else:
                session.run(["xdotool", "key", "--clearmodifiers", how, "sleep", "0.3"])
            if hold:
                session.run(["xdotool", "keydown", key, "sleep", str(hold), "keyup", key, "sleep", "0.3"],
                            timeout=30)
            else:
                session.run(["xdotool", "key", key, "sleep", "0.3"])
            expected.append(kind)
            text, found = read_log(session, window, program, lambda t: checker.problems(t, expected))
            if found:
                problems.append("%s: %s" % (case, found[0]))
                return problems  # the log no longer matches: the later cases cannot be counted
            log("%s: one run" % case)
    return problems


def stack_view(session, window, program, screen, wm):
    problems = []
    focus_main(session, window, wm)
    session.run(["xdotool", "key", "F2"])
    found = []
    session.wait(lambda: found.extend(visible(session, VIEW_TITLE)) or found, 20, "the stack view did not open with F2",
                 program)
    view = found[0]
    time.sleep(0.5)
    main, frame = geometry(session, window), geometry(session, view)
    log("main window %s, stack view %s on a screen of %dx%d" % (main, frame, screen[0], screen[1]))
    if frame[0] < 0 or frame[1] < 0 or frame[0] + frame[2] > screen[0] or frame[1] + frame[3] > screen[1]:
        problems.append("the stack view %s is not inside the screen %dx%d" % (frame, screen[0], screen[1]))
    covered, least = overlap(main, frame), least_overlap(main, frame[2:], screen)
    if covered > least:
        problems.append("the stack view covers %d px of the main window, %d would do" % (covered, least))
    # Escape closes it (the view has the focus once it opened).
    session.run(["xdotool", "key", "Escape"])
    try:
        session.wait(lambda: not visible(session, VIEW_TITLE), 10, "Escape did not close the stack view", program)
        log("Escape closed the stack view")
    except Failure as e:
        problems.append(str(e))
        return problems
    focus_main(session, window, wm)
    session.run(["xdotool", "key", "F2"])
    found = []
    try:
        session.wait(lambda: found.extend(visible(session, VIEW_TITLE)) or found, 20,
                     "the stack view did not open again with F2", program)
    except Failure as e:
        problems.append(str(e))
        return problems
    if wm:
        view = found[0]
        session.run(["xdotool", "windowminimize", "--sync", view], check=False)
        session.wait(lambda: not mapped_normal(session, view), 10, "the stack view was not minimised", program)
        focus_main(session, window, wm)
        session.run(["xdotool", "key", "F2"])
        try:
            session.wait(lambda: mapped_normal(session, view) and visible(session, VIEW_TITLE), 10,
                         "F2 did not bring back the minimised stack view", program)
            log("F2 brought back the minimised stack view")
        except Failure as e:
            problems.append(str(e))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--screen", default="1280x1024")
    ap.add_argument("--scale", type=int, default=1, help="QT_SCALE_FACTOR")
    ap.add_argument("--no-wm", action="store_true", help="no window manager")
    ap.add_argument("--wine", help="tools/wine_run.sh: run PROGRAM.exe under Wine")
    ap.add_argument("--prefix", help="the Wine prefix of this test")
    ap.add_argument("--checker", required=True, help="run_output_check (tests/support), the log's checker")
    args = ap.parse_args()
    for tool in ["Xvfb", "openbox", "xdotool", "xclip", "xwininfo", "xprop"]:
        if not shutil.which(tool):
            print("window_as_met_test: %s is not installed (tools/test.sh installs it)" % tool, file=sys.stderr)
            return 1
    screen = tuple(int(x) for x in args.screen.split("x"))
    wm = not args.no_wm
    work = tempfile.mkdtemp(prefix="window-as-met-")
    session = Session(work)
    problems = []
    try:
        session.start_display(args.screen)
        if wm:
            session.start_window_manager(keep_alt_space=not args.wine)
        if args.wine:
            session.prefix = os.path.abspath(args.prefix)
            session.env["WINEPREFIX"] = session.prefix
            session.env["ALLOCA64_WINE_WINDOWS"] = "managed" if wm else "unmanaged"
            session.run(["wineserver", "-k"], check=False, timeout=30)
            session.run([args.wine, "--prepare"], timeout=600)
            argv = [args.wine, args.program]
        else:
            session.env["QT_QPA_PLATFORM"] = "xcb"
            if args.scale != 1:
                session.env["QT_SCALE_FACTOR"] = str(args.scale)
            argv = [args.program]
        program = session.spawn(argv, "program")
        found = []
        session.wait(lambda: found.extend(session.windows(TITLE)) or found, 60 if args.wine else 20,
                     "the window \"%s\" did not appear" % TITLE, program)
        window = found[0]
        time.sleep(0.5)
        scale = 1 if args.wine else args.scale
        expected = []
        problems += keys_table(session, window, program, scale, LogChecker(args.checker, args.wine), expected)
        problems += stack_view(session, window, program, screen, wm)
        if program.poll() is not None:
            problems.append("the program ended (exit code %s)" % program.returncode)
    except Failure as e:
        problems.append(str(e))
    finally:
        session.close()
    if problems:
        for p in problems:
            print("window_as_met_test: FAILED: " + p, file=sys.stderr)
        path = os.path.join(work, "program.log")
        if os.path.exists(path) and os.path.getsize(path):
            with open(path, "rb") as f:
                print("--- program.log (end) ---\n" + f.read()[-3000:].decode(errors="replace"), file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
