#!/usr/bin/env python3
"""The built program as a user meets it: its window on an X display of its own
(Xvfb) under a window manager (openbox), its buttons clicked with the
mouse (xdotool), its log read back through the clipboard (Ctrl+A, Ctrl+C in
the log, then xclip).

For each button in turn the pointer moves onto it along a short path and then
rests there while the button is clicked CLICKS times, DELAY ms apart. Resting
is what a quick user does, and it is what drives the toolkit's own pointer
arithmetic into the floating-point underflow range: Qt smooths the pointer's
velocity at every event, so with the pointer still the velocity decays by a
constant factor per event and becomes subnormal after some eighty events.
The program's own setting leaves underflow unmasked; the toolkit's code must
not run under it.

Then, with a deadline on every wait:
  * the program still runs, its window is there and no message box is open;
  * the log holds exactly one whole run per click, in the order of the
    clicks (run_output_check, the C++ tests' checks of the commands'
    output): each mixed arithmetic run its 26 lines with the sum 49995000
    and the results that its operands give, each recursive run its levels
    from 0 up to N and the totals that add up;
  * Tab from the log reaches each button in turn, and Enter or Space on the
    focused button runs its command once (one more run each in the log);
  * a line typed at the log's end (Ctrl+End, the keys of its characters, a
    BackSpace) reads back after the log's last line break;
  * the stack view opens with F2, and under Wine also from the window's
    system menu (Alt+Space, Up twice to "Stack view", the item above the
    last, "About", Enter), and
    closes with Alt+F4 while the main window stays;
  * closed by the window manager (Alt+F4), the program ends with exit code 0.

Usage:
  real_input_test.py --checker CHECKER [--clicks N] [--delay MS] PROGRAM
  real_input_test.py --wine WINE_RUN --prefix DIR --checker CHECKER.exe [--clicks N] PROGRAM.exe
      (the Windows program under Wine: WINE_RUN is tools/wine_run.sh, DIR the
      Wine prefix of this test, made when missing)
CHECKER is run_output_check, built from tests/support, which checks the log
read back.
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

# The virtual display and its window manager (started and stopped there).
DISPLAY_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "lib", "display.sh")

TITLE = "64-bit _alloca"
VIEW_TITLE = "64-bit _alloca: the stack"
BOX_TITLE = "alloca64"  # a message box's caption: the program file's name
# The buttons' centres in the window's client area, read from the form
# description; the kind of output each command appends comes from the table
# of commands, through run_output_check --commands (LogChecker.kinds).
FORM_DESCRIPTION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "demo_form.json")


def form_buttons(path):
    """(name, centre x, centre y) of each button of the description, in its order."""
    with open(path, encoding="utf-8") as description:
        form = json.load(description)
    return [(c["name"], c["left"] + c["width"] // 2, c["top"] + c["height"] // 2)
            for c in form["controls"] if c["type"] == "TButton"]


def described_buttons(kinds):
    """(name, centre x, centre y, kind of output) of each button of the
    description, in its order; kinds: the kind of each command's output by
    its button. A button that runs no command of the table, or a command with
    no button, fails the test before it starts."""
    buttons = form_buttons(FORM_DESCRIPTION)
    names = [name for name, _, _ in buttons]
    missing = [name for name in names if name not in kinds]
    if missing:
        raise Failure("no command in the table for the button(s) %s" % ", ".join(missing))
    unclicked = [name for name in kinds if name not in names]
    if unclicked:
        raise Failure("no button in the form description for the command(s) of %s" % ", ".join(unclicked))
    return [(name, x, y, kinds[name]) for name, x, y in buttons]


IN_LOG = (350, 150)
# The keys that press the buttons reached with Tab, in turn: every button
# is pressed, Enter and Space alternating.
KEYS = ["Return", "space"]


class Failure(Exception):
    pass


def log(text):
    print("real_input_test: " + text, flush=True)


class Session:
    """The display, the window manager and the program; everything they
    started ends with close()."""

    def __init__(self, work):
        self.work = work
        self.env = dict(os.environ)
        self.processes = []
        self.prefix = None
        self.display_started = False

    def spawn(self, argv, name, **kwargs):
        out = open(os.path.join(self.work, name + ".log"), "wb")
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                             env=self.env, start_new_session=True, **kwargs)
        self.processes.append(p)
        return p

    def display(self, action, *args):
        """tools/lib/display.sh: the display (and window manager) of work/."""
        r = subprocess.run([DISPLAY_SH, action, self.work, *args], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        if r.returncode != 0:
            raise Failure("display.sh %s: %s" % (action, r.stderr.decode(errors="replace").strip()))

    def start_display(self, screen="1280x1024"):
        self.display("start", screen)
        self.display_started = True
        with open(os.path.join(self.work, "display"), encoding="ascii") as f:
            self.env["DISPLAY"] = f.read().strip()
        self.env.pop("WAYLAND_DISPLAY", None)
        log("Xvfb on display " + self.env["DISPLAY"])

    def start_window_manager(self, keep_alt_space=True):
        config = []
        if not keep_alt_space:
            # openbox's own configuration without its Alt+Space binding (its
            # window menu), so that the key reaches the program, whose window
            # system opens its own window menu with it, as on Windows.
            with open("/etc/xdg/openbox/rc.xml", encoding="utf-8") as f:
                rc = re.sub(r'<keybind key="A-space">.*?</keybind>', "", f.read(), flags=re.S)
            config = [os.path.join(self.work, "openbox-rc.xml")]
            with open(config[0], "w", encoding="utf-8") as f:
                f.write(rc)
        self.display("wm", *config)

    def run(self, argv, timeout=10, check=True, **kwargs):
        try:
            r = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=timeout, **kwargs)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not finish within %d s" % (argv[0], timeout))
        if check and r.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(argv), r.returncode, r.stderr.decode(errors="replace")))
        return r

    def wait(self, done, seconds, what, process=None):
        deadline = time.monotonic() + seconds
        while not done():
            if process is not None and process.poll() is not None:
                raise Failure("%s: it ended (exit code %s)" % (what, process.returncode))
            if time.monotonic() > deadline:
                raise Failure("%s within %d s" % (what, seconds))
            time.sleep(0.05)

    def windows(self, title):
        r = self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)], check=False)
        return r.stdout.decode().split()

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.processes):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(timeout=5)
        if self.prefix:
            # The prefix's programs and server, which outlive the program.
            env = dict(self.env, WINEPREFIX=self.prefix)
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        if self.display_started:
            try:
                self.display("stop")
            except (Failure, subprocess.TimeoutExpired) as e:
                log("the display did not stop: %s" % e)


# ---------------------------------------------------------------------------
# The log


class LogChecker:
    """run_output_check (tests/support): the problems of the log's text
    against the kinds of runs expected, in order, by the checks of the
    commands' output that the C++ tests use; under Wine the Windows checker,
    in the prefix of the tests without a display. Its numbers are checked
    with the decimal separator of the user's locale, which the program takes
    from the same environment. The checker runs again only when the text or
    the runs expected changed."""

    def __init__(self, checker, wine):
        self.argv = ([wine] if wine else []) + [checker, "--decimal-separator=user"]
        self.env = dict(os.environ)
        if wine:
            # The prefix that tools/wine_run.sh finds from the checker's
            # build tree, as for the other tests without a display.
            for name in ("WINEPREFIX", "ALLOCA64_WINE_WINDOWS", "ALLOCA64_DISPLAY_DIR", "DISPLAY"):
                self.env.pop(name, None)
        self.last = None  # (text, expected), problems
        self.starts = 0

    def kinds(self):
        """The kind of each command's output by its button's name, from the
        table of commands."""
        r = subprocess.run(self.argv[:-1] + ["--commands"], capture_output=True, env=self.env, timeout=120)
        if r.returncode != 0:
            raise Failure("run_output_check --commands failed (%d): %s"
                          % (r.returncode, r.stderr.decode(errors="replace")))
        rows = [line.split() for line in r.stdout.decode("utf-8", errors="replace").splitlines() if line.strip()]
        if not rows or any(len(row) != 2 for row in rows):
            raise Failure("run_output_check --commands printed no table: %r" % r.stdout)
        return dict(rows)

    def problems(self, text, expected):
        if self.last is not None and self.last[0] == (text, expected):
            return list(self.last[1])
        self.starts += 1
        try:
            r = subprocess.run(self.argv + expected, input=text.encode("utf-8"), capture_output=True,
                               env=self.env, timeout=120)
        except subprocess.TimeoutExpired:
            raise Failure("run_output_check did not finish within 120 s")
        said = r.stdout.decode("utf-8", errors="replace").splitlines()
        if r.returncode not in (0, 1):
            raise Failure("run_output_check failed (%d): %s" % (r.returncode, r.stderr.decode(errors="replace")))
        problems = [] if r.returncode == 0 else said or ["run_output_check: exit code 1 and no problem named"]
        self.last = ((text, list(expected)), problems)
        return list(problems)


# ---------------------------------------------------------------------------


def open_stack_view(session, window, program, keys):
    """Opens the stack view from the main window with keys, then closes it
    with Alt+F4; problems, if any."""
    how = " ".join(keys)
    if session.windows(VIEW_TITLE):
        return ["the stack view was open before %s" % how]
    session.run(["xdotool", "windowactivate", "--sync", window], check=False)
    session.run(["xdotool", "key", "--clearmodifiers", "--delay", "300"] + keys)
    found = []
    try:
        session.wait(lambda: found.extend(session.windows(VIEW_TITLE)) or found, 20,
                     "the stack view did not open with %s" % how, program)
    except Failure as e:
        return [str(e)]
    session.run(["xdotool", "windowactivate", "--sync", found[0], "key", "--clearmodifiers", "alt+F4"], check=False)
    try:
        session.wait(lambda: not session.windows(VIEW_TITLE), 20, "the stack view did not close with Alt+F4", program)
    except Failure as e:
        return [str(e)]
    if not session.windows(TITLE):
        return ["the main window is gone after the stack view closed"]
    log("the stack view opened with %s and closed" % how)
    return []


# Typed into the log by the user.
TYPED = "typed by hand 42"


def read_log(session, window, program, problems_of):
    """The log's text through the clipboard (a click in the log, Ctrl+A,
    Ctrl+C), read until problems_of finds none or 30 s have passed, and the
    problems of the last text read."""
    text, problems = "", ["the log was never read"]
    deadline = time.monotonic() + 30
    while problems and time.monotonic() < deadline:
        if program.poll() is not None:
            raise Failure("the program ended (exit code %s) while its log was read" % program.returncode)
        session.run(["xdotool", "mousemove", "--window", window, str(IN_LOG[0]), str(IN_LOG[1]), "click", "1",
                     "sleep", "0.2", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"])
        time.sleep(0.3)
        r = session.run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=20)
        text = r.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
        problems = problems_of(text)
    return text, problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--checker", required=True, help="run_output_check (tests/support), the log's checker")
    ap.add_argument("--clicks", type=int, default=90, help="clicks of each button")
    ap.add_argument("--delay", type=int, default=30, help="milliseconds between clicks")
    ap.add_argument("--wine", help="tools/wine_run.sh: run PROGRAM.exe under Wine")
    ap.add_argument("--prefix", help="the Wine prefix of this test")
    args = ap.parse_args()
    for tool in ["Xvfb", "openbox", "xdotool", "xclip"] + (["wine", "wineserver"] if args.wine else []):
        if not shutil.which(tool):
            print("real_input_test: %s is not installed (tools/test.sh installs it)" % tool, file=sys.stderr)
            return 1

    work = tempfile.mkdtemp(prefix="real-input-")
    session = Session(work)
    began = time.monotonic()
    problems = []
    try:
        checker = LogChecker(args.checker, args.wine)
        buttons = described_buttons(checker.kinds())
        session.start_display()
        session.start_window_manager(keep_alt_space=not args.wine)
        if args.wine:
            session.prefix = os.path.abspath(args.prefix)
            session.env["WINEPREFIX"] = session.prefix
            session.run(["wineserver", "-k"], check=False, timeout=30)  # nothing left of an earlier run
            session.run([args.wine, "--prepare"], timeout=600)
            argv = [args.wine, args.program]
        else:
            session.env["QT_QPA_PLATFORM"] = "xcb"
            argv = [args.program]
        started = time.monotonic()
        program = session.spawn(argv, "program")
        found = []
        session.wait(lambda: found.extend(session.windows(TITLE)) or found, 60 if args.wine else 20,
                     "the window \"%s\" did not appear" % TITLE, program)
        window = found[0]
        log("window %s after %.1f s" % (window, time.monotonic() - started))
        time.sleep(0.5)  # its first paint

        clicking = time.monotonic()
        expected = []
        for name, x, y, kind in buttons:
            # Onto the button along a short path, then resting on it.
            path = []
            for step in range(6, 0, -1):
                path += ["mousemove", "--window", window, str(x + 12 * step), str(y - 6 * step), "sleep", "0.01"]
            session.run(["xdotool"] + path + ["mousemove", "--window", window, str(x), str(y),
                                              "click", "--repeat", str(args.clicks), "--delay", str(args.delay), "1"],
                        timeout=30 + args.clicks * (args.delay + 100) // 1000)
            expected += [kind] * args.clicks
            if program.poll() is not None:
                raise Failure("the program ended (exit code %s) while %s was clicked" % (program.returncode, name))
        log("%d clicks in %.1f s" % (len(expected), time.monotonic() - clicking))

        # The keyboard: from the log, Tab to each button in turn and press it
        # with Enter or Space.
        session.run(["xdotool", "mousemove", "--window", window, str(IN_LOG[0]), str(IN_LOG[1]), "click", "1",
                     "sleep", "0.2"])
        for i, (name, _, _, kind) in enumerate(buttons):
            key = KEYS[i % len(KEYS)]
            session.run(["xdotool", "key", "--clearmodifiers", "--delay", "100", "Tab", key])
            expected.append(kind)
            if program.poll() is not None:
                raise Failure("the program ended (exit code %s) after %s on %s" % (program.returncode, key, name))
        log("Tab and %s on the %d buttons" % ("/".join(KEYS), len(buttons)))

        # The log, once every click has been handled: the keys come after the
        # clicks in the program's input.
        text, problems = read_log(session, window, program, lambda text: checker.problems(text, expected))
        if problems:
            with open(os.path.join(work, "log.txt"), "w") as f:
                f.write(text)
            problems.append("(the log read back: %s/log.txt)" % work)
        else:
            log("the log holds %d whole runs, %d lines (run_output_check started %d times)"
                % (len(expected), text.count("\n"), checker.starts))

            # Typed into the log with real keys: at its end (Ctrl+End), a
            # line of the user's own after the last line break, its last
            # character taken back with BackSpace.
            session.run(["xdotool", "key", "--clearmodifiers", "ctrl+End", "sleep", "0.2",
                         "type", "--delay", "40", TYPED + "x"])
            session.run(["xdotool", "key", "--clearmodifiers", "BackSpace"])
            want = text + TYPED
            typed, problems = read_log(session, window, program,
                                       lambda t: [] if t == want else ["the log does not end with the typed line"])
            if problems:
                problems.append("(the log ends %r, not %r)" % (typed[-60:], want[-60:]))
            else:
                log("typed into the log and read it back")

        if program.poll() is not None:
            problems.append("the program ended (exit code %s)" % program.returncode)
        if not session.windows(TITLE):
            problems.append("the window is gone")
        if session.windows(BOX_TITLE):
            problems.append("a message box is open")

        problems += open_stack_view(session, window, program, ["F2"])
        if args.wine:
            problems += open_stack_view(session, window, program, ["alt+space", "Up", "Up", "Return"])

        # Closed as a user closes it.
        session.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"],
                    check=False)
        try:
            code = program.wait(timeout=30)
            if code != 0:
                problems.append("closed, the program ended with exit code %d" % code)
        except subprocess.TimeoutExpired:
            problems.append("the program did not end within 30 s of Alt+F4")
    except Failure as e:
        problems.append(str(e))
    finally:
        session.close()

    elapsed = time.monotonic() - began
    if problems:
        for p in problems:
            print("real_input_test: FAILED: " + p, file=sys.stderr)
        for name in ("program", "openbox", "xvfb"):
            path = os.path.join(work, name + ".log")
            if os.path.exists(path) and os.path.getsize(path):
                print("--- %s.log (end) ---" % name, file=sys.stderr)
                with open(path, "rb") as f:
                    print(f.read()[-3000:].decode(errors="replace"), file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    log("passed in %.1f s" % elapsed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
