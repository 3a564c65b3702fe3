#!/usr/bin/env python3
"""The window and the stack view as a person meets them, on an X display of
their own (Xvfb) of a given size, with or without a window manager
(openbox), at a given Qt scale, or the Windows program under Wine.

The keys on a button: for each way the focus reaches a button (a click with
the mouse, Tab from the log, Shift+Tab from the log) and each key (Enter,
Space, each pressed once, and each held down for two seconds, so that the X
server repeats it), the command runs exactly once for the key (and once for
the click that gave the focus), read back from the log.

The command line: --help, --version (the manual page's version) and a
wrong option or argument (exit code 2).

The stack view (F2): its window lies inside the screen and never covers the
main window's buttons, when it opens and after each command it follows (run
with the mouse); on a screen with room beside the main window it does not
cover it at all. Escape closes it and gives the keyboard back to the main
window (F2 at once opens it again), also without a window manager. Ctrl+C
puts its picture on the clipboard as an image and its text; Ctrl+S saves it
through the save dialog. With a window manager: moved and resized by the
user, it opens there again after Escape and F2, and in the next session (the
program started again, with settings of its own); F2 brings it back when it
has been minimised; under Wine it goes when the main window is minimised.

Usage:
  window_as_met_test.py --checker CHECKER [--man-page PAGE] [--screen WxH] [--scale N] [--no-wm] [--no-keys] PROGRAM
  window_as_met_test.py --wine WINE_RUN --prefix DIR --checker CHECKER.exe [--screen WxH] [--no-wm] [--no-keys]
                        PROGRAM.exe
CHECKER is run_output_check (tests/support), which checks the log read back
after each case (real_input_test.LogChecker).
Exits 0 when every check passes, 1 with the reasons otherwise.
"""

import argparse
import json
import os
import re
import shutil
import signal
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


def f2_in_main(session, window, wm):
    """F2 as a user presses it in the main window: a click in its log first
    gives it the keyboard."""
    focus_main(session, window, wm)
    session.run(["xdotool", "key", "F2"])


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


def described_button_row():
    """The smallest rectangle around the buttons of the description, in the
    client area: (left, top, width, height)."""
    with open(FORM_DESCRIPTION, encoding="utf-8") as description:
        form = json.load(description)
    buttons = [c for c in form["controls"] if c["type"] == "TButton"]
    left, top = min(c["left"] for c in buttons), min(c["top"] for c in buttons)
    right = max(c["left"] + c["width"] for c in buttons)
    bottom = max(c["top"] + c["height"] for c in buttons)
    return left, top, right - left, bottom - top


def button_row(session, window, scale):
    """The main window's buttons on the screen."""
    out = session.run(["xwininfo", "-id", window]).stdout.decode()
    x = int(re.search(r"Absolute upper-left X: +(-?\d+)", out).group(1))
    y = int(re.search(r"Absolute upper-left Y: +(-?\d+)", out).group(1))
    dx, dy = client_offset(session, window, scale)
    left, top, width, height = described_button_row()
    return x + dx + left * scale, y + dy + top * scale, width * scale, height * scale


def wait_view(session, program, what):
    found = []
    session.wait(lambda: found.extend(visible(session, VIEW_TITLE)) or found, 20, what, program)
    time.sleep(0.5)
    return found[0]


def opened_where_left(session, view, left, when):
    """The problem, if any, when the stack view that the user left at `left`
    opens elsewhere `when` ("again", "in the next session")."""
    at = geometry(session, view)
    if at != left:
        return ["the stack view left at %s opened %s at %s" % (left, when, at)]
    log("the stack view opened where the user left it %s, %s" % (when, at))
    return []


def placed_well(session, window, view, screen, scale, when, wine):
    """The view inside the screen and clear of the main window's buttons;
    beside the main window where the screen has room for it. (Under Wine
    with a window manager the manager's frame is not the one the program
    measures, Windows': there its client area lies inside the screen.)"""
    problems = []
    main, frame, buttons = geometry(session, window), geometry(session, view), button_row(session, window, scale)
    log("%s: main window %s, its buttons %s, stack view %s on a screen of %dx%d" %
        (when, main, buttons, frame, screen[0], screen[1]))
    inside = frame
    if wine:
        out = session.run(["xwininfo", "-id", view]).stdout.decode()
        inside = tuple(int(re.search(pattern, out).group(1)) for pattern in (
            r"Absolute upper-left X: +(-?\d+)", r"Absolute upper-left Y: +(-?\d+)", r"Width: (\d+)", r"Height: (\d+)"))
    if inside[0] < 0 or inside[1] < 0 or inside[0] + inside[2] > screen[0] or inside[1] + inside[3] > screen[1]:
        problems.append("%s: the stack view %s is not inside the screen %dx%d" % (when, inside, screen[0], screen[1]))
    if overlap(buttons, frame):
        problems.append("%s: the stack view %s covers the main window's buttons %s" % (when, frame, buttons))
    if least_overlap(main, frame[2:], screen) == 0 and overlap(main, frame):
        problems.append("%s: the stack view covers %d px of the main window, where the screen has room beside it" %
                        (when, overlap(main, frame)))
    return problems


def focused_window(session, wm):
    """The window with the keyboard: the active one where a window manager
    keeps one (Wine gives the focus to a window of its own inside it)."""
    r = session.run(["xdotool", "getactivewindow" if wm else "getwindowfocus"], check=False)
    return r.stdout.decode().strip()


def view_has_keyboard(session, wm):
    return focused_window(session, wm) in visible(session, VIEW_TITLE)


def copy_and_save(session, view, program, wine, wm, work):
    """Ctrl+C in the view puts the picture on the clipboard as an image (and
    its text); Ctrl+S saves it through the save dialog, where the user types
    a file's path and Enter."""
    problems = []
    session.run(["xdotool", "key", "--clearmodifiers", "ctrl+c", "sleep", "0.5"])
    targets = session.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], check=False,
                          timeout=20).stdout.decode(errors="replace").split()
    image = next((t for t in ("image/png", "image/bmp") if t in targets), None)
    if not image:
        problems.append("Ctrl+C in the stack view put no image on the clipboard (%s)" % " ".join(targets))
    else:
        data = session.run(["xclip", "-o", "-selection", "clipboard", "-t", image], check=False, timeout=20).stdout
        if not data.startswith(b"\x89PNG\r\n\x1a\n" if image == "image/png" else b"BM"):
            problems.append("the clipboard's %s is not an image (%d bytes)" % (image, len(data)))
    text = session.run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=20).stdout.decode(
        errors="replace")
    if "committed" not in text:
        problems.append("the clipboard's text is not the picture's: %r" % text[:200])
    if not problems:
        log("Ctrl+C copied the picture as %s and its text" % image)
    path = os.path.join(work, "saved stack.png")
    session.run(["xdotool", "key", "--clearmodifiers", "ctrl+s"])
    try:
        dialog = []
        session.wait(lambda: dialog.extend(visible(session, "Save the stack view")) or dialog, 20,
                     "Ctrl+S opened no save dialog", program)
        time.sleep(1)
        typed = "Z:" + path.replace("/", "\\") if wine else path
        session.run(["xdotool", "key", "--clearmodifiers", "End", "shift+Home", "BackSpace", "sleep", "0.2",
                     "type", "--delay", "20", typed])
        session.run(["xdotool", "sleep", "0.3", "key", "Return"])
        session.wait(lambda: os.path.exists(path) and os.path.getsize(path) > 8, 20,
                     "the save dialog wrote no file " + path, program)
        time.sleep(0.5)
        with open(path, "rb") as f:
            if f.read(8) != b"\x89PNG\r\n\x1a\n":
                problems.append("the saved file %s is not a PNG" % path)
        log("Ctrl+S saved the picture through the save dialog")
    except Failure as e:
        problems.append(str(e))
    return problems


def stack_view(session, window, program, screen, wm, scale, checker, expected, wine, work, start):
    """Returns its problems and the program (started again to see the view's
    place kept across sessions)."""
    problems = []
    f2_in_main(session, window, wm)
    view = wait_view(session, program, "the stack view did not open with F2")
    problems += placed_well(session, window, view, screen, scale, "opened", wine)
    # It follows every command, never over the buttons that run them.
    dx, dy = client_offset(session, window, scale)
    for name, x, y, kind in described_buttons(checker.kinds()):
        session.run(["xdotool", "mousemove", "--window", window, str(dx + x * scale), str(dy + y * scale),
                     "click", "1", "sleep", "1"])
        expected.append(kind)
        problems += placed_well(session, window, view, screen, scale, "after " + name, wine)
    # Escape closes it (F2 from the main window gives it the focus) and
    # gives the main window the keyboard back: F2 at once opens the view
    # again.
    f2_in_main(session, window, wm)
    if not wine:  # Wine routes the keys itself, whichever X window has them
        try:
            session.wait(lambda: view_has_keyboard(session, wm), 10,
                         "F2 did not give the open stack view the keyboard", program)
        except Failure as e:
            problems.append(str(e))
    else:
        time.sleep(1)
    session.run(["xdotool", "key", "Escape"])
    try:
        session.wait(lambda: not visible(session, VIEW_TITLE), 10, "Escape did not close the stack view", program)
        log("Escape closed the stack view")
    except Failure as e:
        problems.append(str(e))
        return problems, program
    time.sleep(0.5)
    session.run(["xdotool", "key", "F2"])
    try:
        view = wait_view(session, program, "F2 right after Escape did not open the stack view again: the keyboard "
                                           "went elsewhere (focus on %s)" % focused_window(session, wm))
        log("F2 right after Escape opened the stack view again")
    except Failure as e:
        problems.append(str(e))
        f2_in_main(session, window, wm)
        try:
            view = wait_view(session, program, "the stack view did not open again with F2")
        except Failure as e:
            problems.append(str(e))
            return problems, program
    problems += copy_and_save(session, view, program, wine, wm, work)
    # The dialog gives the view the keyboard back; closed, the log shows
    # every command run beside it (where no side has room the view covers
    # the log, though never the buttons).
    if not wine:
        try:
            session.wait(lambda: view_has_keyboard(session, wm), 10,
                         "the save dialog left the keyboard elsewhere (focus on %s)" % focused_window(session, wm),
                         program)
        except Failure as e:
            problems.append(str(e))
    elif wm:
        # Under Wine the window manager gives the keyboard to the main
        # window once the dialog has gone: the user clicks the view.
        session.run(["xdotool", "mousemove", "--window", view, "40", "40", "click", "1", "sleep", "0.5"])
    session.run(["xdotool", "key", "Escape"])
    try:
        session.wait(lambda: not visible(session, VIEW_TITLE), 10, "Escape did not close the stack view", program)
    except Failure as e:
        problems.append(str(e))
        return problems, program
    _, found = read_log(session, window, program, lambda t: checker.problems(t, expected))
    problems += ["the log after the commands run beside the stack view: " + p for p in found[:1]]
    if wm:
        f2_in_main(session, window, wm)
        view = wait_view(session, program, "the stack view did not open again with F2")
        # Moved and resized by the user, it opens there again after Escape and
        # F2, and in the next session.
        width, height = min(700, screen[0] - 20), min(400, screen[1] - 60)
        session.run(["xdotool", "windowsize", "--sync", view, str(width), str(height)], check=False)
        session.run(["xdotool", "windowmove", "--sync", view, str(screen[0] - width - 20), "30"], check=False)
        time.sleep(1)
        left = geometry(session, view)
        session.run(["xdotool", "windowactivate", "--sync", view, "sleep", "0.3", "key", "Escape"], check=False)
        try:
            session.wait(lambda: not visible(session, VIEW_TITLE), 10, "Escape did not close the moved view", program)
            f2_in_main(session, window, wm)
            view = wait_view(session, program, "the moved stack view did not open again with F2")
            problems += opened_where_left(session, view, left, "again")
            # The next session: the program ends and starts again.
            os.killpg(program.pid, signal.SIGTERM)
            program.wait(timeout=30)
            program = start()
            found = []
            session.wait(lambda: found.extend(session.windows(TITLE)) or found, 60 if wine else 20,
                         "the window did not appear again", program)
            window = found[0]
            time.sleep(1)
            f2_in_main(session, window, wm)
            view = wait_view(session, program, "the stack view did not open with F2 in the next session")
            problems += opened_where_left(session, view, left, "in the next session")
        except Failure as e:
            problems.append(str(e))
            return problems, program
        # Minimised, F2 brings it back.
        session.run(["xdotool", "windowminimize", "--sync", view], check=False)
        session.wait(lambda: not mapped_normal(session, view), 10, "the stack view was not minimised", program)
        f2_in_main(session, window, wm)
        try:
            session.wait(lambda: mapped_normal(session, view) and visible(session, VIEW_TITLE), 10,
                         "F2 did not bring back the minimised stack view", program)
            log("F2 brought back the minimised stack view")
        except Failure as e:
            problems.append(str(e))
        if wine:
            # A window of the main window's: minimised with it.
            session.run(["xdotool", "windowminimize", "--sync", window], check=False)
            try:
                session.wait(lambda: not visible(session, VIEW_TITLE) or not mapped_normal(session, view), 10,
                             "the stack view stayed on screen when the main window was minimised", program)
                log("the stack view went with the minimised main window")
            except Failure as e:
                problems.append(str(e))
    return problems, program


def command_line(session, argv, man_page):
    """--help, --version and an unknown option, as a user types them; the
    version is the manual page's."""
    problems = []
    cases = [(["--help"], 0, r"^Usage: alloca64 \[OPTION\]\n(.|\n)*--version", ""),
             (["--version"], 0, r"^alloca64 \(64-bit _alloca\) (\d+\.\d+\.\d+\.\d+)\n$", ""),
             (["--frob"], 2, r"^$", r"^alloca64: unknown option '--frob'\nTry 'alloca64 --help'"),
             (["a-file"], 2, r"^$", r"^alloca64: unexpected argument 'a-file'")]
    version = None
    for args, code, out_pattern, err_pattern in cases:
        r = session.run(argv + args, timeout=120, check=False)
        out = r.stdout.decode(errors="replace").replace("\r\n", "\n")
        err = r.stderr.decode(errors="replace").replace("\r\n", "\n")
        err = "\n".join(line for line in err.splitlines() if not re.match(r"^[0-9a-f]{4}:(fixme|err|warn):", line))
        m = re.search(out_pattern, out)
        if r.returncode != code or not m or not re.search(err_pattern, err):
            problems.append("alloca64 %s: exit code %d, out %r, err %r" % (" ".join(args), r.returncode, out[:200],
                                                                           err[:200]))
        elif args == ["--version"]:
            version = m.group(1)
    if man_page and version:
        with open(man_page, encoding="utf-8") as f:
            th = f.readline()
        if '"alloca64 %s"' % version not in th:
            problems.append("the manual page's heading %r does not name version %s" % (th.strip(), version))
    if not problems:
        log("--help, --version (%s) and a wrong command line as expected" % version)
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
    ap.add_argument("--no-keys", action="store_true", help="the stack view alone, without the keys' table")
    ap.add_argument("--man-page", help="the built manual page, whose version --version must print")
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
            # Settings of its own: none kept from an earlier run in the prefix.
            session.run([args.wine, "reg.exe", "delete", "HKCU\\Software\\alloca64", "/f"], timeout=120, check=False)
            argv = [args.wine, args.program]
        else:
            session.env["QT_QPA_PLATFORM"] = "xcb"
            if args.scale != 1:
                session.env["QT_SCALE_FACTOR"] = str(args.scale)
            argv = [args.program]
            # Settings of its own, never the user's.
            session.env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        problems += command_line(session, argv, args.man_page)
        starts = []

        def start():
            starts.append(0)
            return session.spawn(argv, "program" if len(starts) == 1 else "program-%d" % len(starts))

        program = start()
        found = []
        session.wait(lambda: found.extend(session.windows(TITLE)) or found, 60 if args.wine else 20,
                     "the window \"%s\" did not appear" % TITLE, program)
        window = found[0]
        time.sleep(0.5)
        scale = 1 if args.wine else args.scale
        expected = []
        checker = LogChecker(args.checker, args.wine)
        if not args.no_keys:
            problems += keys_table(session, window, program, scale, checker, expected)
        found, program = stack_view(session, window, program, screen, wm, scale, checker, expected, bool(args.wine),
                                    work, start)
        problems += found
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
