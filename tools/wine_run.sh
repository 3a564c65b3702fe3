#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in a Wine prefix of its own:
# $WINEPREFIX when set, else wineprefix/ in the build tree that holds the
# program (the nearest directory above it with a CMakeCache.txt). The prefix
# is created on first use; concurrent callers wait for that.
#
# Window tests set ALLOCA64_DISPLAY_DIR to the directory of their display
# (tools/wine_display.sh): without $DISPLAY they use the display named there,
# and their prefix is the one in that directory. Wine's desktop belongs to a
# prefix and takes its display from the program that first needs it, so the
# window tests keep a prefix of their own, away from the console tests that
# run beside them without a display. They also run one at a time: the active
# window and the keyboard focus are the desktop's, and a window test that
# activates its window would take them from another.
#
# A prefix's Wine server ends three seconds after its last program, and a
# program that starts just as it ends is cut off at once ("wine client error:
# recvmsg: Connection reset by peer"). The tests without a display therefore
# keep one server running over the whole test run (a CTest fixture of
# tests/CMakeLists.txt): --serve ends the prefix's server, if one runs, and
# starts one that stays until --end-server.
#
# Usage: wine_run.sh PROGRAM.exe [ARGS...]
#        wine_run.sh --prepare     (only makes the prefix)
#        wine_run.sh --serve       (makes the prefix, starts its lasting server)
#        wine_run.sh --end-server  (ends that server and the prefix's programs)
set -euo pipefail
program=${1:-}
case $program in
  *.exe | *.EXE | --prepare | --serve | --end-server) ;;
  *) echo "wine_run.sh: not a Windows program: $program" >&2; exit 2 ;;
esac
if [ -n "${ALLOCA64_DISPLAY_DIR:-}" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -s "$ALLOCA64_DISPLAY_DIR/display" ]; then
    DISPLAY=$(cat "$ALLOCA64_DISPLAY_DIR/display")
    export DISPLAY
  fi
  export WINEPREFIX=${WINEPREFIX:-$ALLOCA64_DISPLAY_DIR/wineprefix}
fi
if [ -z "${WINEPREFIX:-}" ]; then
  case $program in --*) echo "wine_run.sh: $program needs WINEPREFIX or ALLOCA64_DISPLAY_DIR" >&2; exit 2 ;; esac
  dir=$(cd "$(dirname "$program")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" != / ] || dir=$(cd "$(dirname "$program")" && pwd)
  export WINEPREFIX=$dir/wineprefix
fi
export WINEDEBUG=${WINEDEBUG:--all}
# Wine runs with the address space laid out the same every time (setarch -R).
# Debian's wine64 has no preloader to reserve the addresses Windows fixes in
# advance: its loader is mapped at 0x7d000000 and the kernel places the C
# heap at a random point up to 1 GiB above it, now and then over the page
# where Wine must map the shared user data (0x7ffe0000). Such a start ends at
# once with "failed to map the shared user data", before the program's first
# line (silently under WINEDEBUG=-all): seen once in about a thousand starts
# under parallel load. Without randomization the heap starts right after the
# loader, some 47 MiB below that page.
no_aslr=(setarch "$(uname -m)" -R)
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}  # no Mono or Gecko prompts
# How the prefix's windows meet a window manager (ALLOCA64_WINE_WINDOWS):
# "unmanaged" (the default) keeps them from it: a virtual display has none,
# and Wine would wait two seconds for one whenever a window is hidden;
# "managed" hands them to it, as on a desktop.
windows=${ALLOCA64_WINE_WINDOWS:-unmanaged}
case $windows in
  managed) managed=Y ;;
  unmanaged) managed=N ;;
  *) echo "wine_run.sh: ALLOCA64_WINE_WINDOWS is managed or unmanaged, not $windows" >&2; exit 2 ;;
esac
# A prefix is whole once it carries this mark (its window setting), written
# last. One without it was left half made (its making was interrupted): its
# server is ended and the prefix made again. Every step has a time limit, so
# that a wrecked prefix or a server that never ends fails the run instead of
# hanging it.
mark=$WINEPREFIX/.alloca64-prefix
if [ "$(cat "$mark" 2>/dev/null)" != "$windows" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock -w 900 9 || { echo "wine_run.sh: $WINEPREFIX.lock was held for 15 minutes" >&2; exit 1; }
    # Its server, when one runs: a persistent one (tools/wine_display.sh)
    # would never end by itself.
    end_server() { timeout 30 wineserver -k >/dev/null 2>&1 || true; }
    if [ ! -f "$mark" ]; then
      if [ -e "$WINEPREFIX" ]; then
        echo "wine_run.sh: $WINEPREFIX is half made; making it again" >&2
        end_server
        rm -rf "$WINEPREFIX"
      fi
      timeout 600 "${no_aslr[@]}" wineboot -i >/dev/null 2>&1 || { echo "wine_run.sh: wineboot could not make $WINEPREFIX" >&2; exit 1; }
      timeout 120 wineserver -w || end_server
    elif [ "$(cat "$mark")" != "$windows" ]; then
      end_server
    fi
    if [ "$(cat "$mark" 2>/dev/null)" != "$windows" ]; then
      timeout 120 "${no_aslr[@]}" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f >/dev/null 2>&1 ||
        { echo "wine_run.sh: could not set the window setting of $WINEPREFIX" >&2; exit 1; }
      timeout 120 wineserver -w || end_server
      echo "$windows" >"$mark"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Wine's own fonts (Debian's fonts-wine: Tahoma, and Marlett, which draws
# the title bars' buttons) in the prefix's font folder: this Wine looks for
# them there, not in /usr/share/wine/fonts where the package puts them.
fonts=$WINEPREFIX/drive_c/windows/Fonts
if [ -d "$fonts" ]; then
  for font in /usr/share/wine/fonts/*.ttf; do
    [ -e "$font" ] && [ ! -e "$fonts/${font##*/}" ] && ln -sf "$font" "$fonts/" 2>/dev/null
  done
fi
case $program in
  --prepare) exit 0 ;;
  --serve)
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w || true
    # -p: no end after the last program. It detaches itself; its own
    # session and no output keep it away from the test that started it.
    setsid "${no_aslr[@]}" wineserver -p </dev/null >/dev/null 2>&1
    # The first program starts the prefix's services, which then run as long
    # as the server: started by a test, they would hold on to its output,
    # and CTest waits for that to close. So one runs here, with no output.
    timeout 120 setsid "${no_aslr[@]}" wine cmd.exe /c exit </dev/null >/dev/null 2>&1 ||
      { echo "wine_run.sh: no program would start in $WINEPREFIX" >&2; exit 1; }
    exit 0 ;;
  --end-server)
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    exit 0 ;;
esac
if [ -n "${ALLOCA64_DISPLAY_DIR:-}" ]; then
  # -o: the programs Wine starts for the prefix (services, the desktop)
  # outlive this one and must not hold the lock.
  exec flock -o "$ALLOCA64_DISPLAY_DIR/desktop.lock" "${no_aslr[@]}" wine "$@"
fi
exec "${no_aslr[@]}" wine "$@"
