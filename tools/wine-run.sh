#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in a Wine prefix of its own:
# $WINEPREFIX when set, else wineprefix/ in the build tree that holds the
# program (the nearest directory above it with a CMakeCache.txt). The prefix
# is created on first use; concurrent callers wait for that.
#
# Window tests set ALLOCA64_DISPLAY_DIR to the directory of their display
# (tools/wine-display.sh): without $DISPLAY they use the display named there,
# and their prefix is the one in that directory. Wine's desktop belongs to a
# prefix and takes its display from the program that first needs it, so the
# window tests keep a prefix of their own, away from the console tests that
# run beside them without a display. They also run one at a time: the active
# window and the keyboard focus are the desktop's, and a window test that
# activates its window would take them from another.
#
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
#        wine-run.sh --prepare     (only makes the prefix)
set -euo pipefail
program=${1:-}
case $program in
  *.exe | *.EXE | --prepare) ;;
  *) echo "wine-run.sh: not a Windows program: $program" >&2; exit 2 ;;
esac
if [ -n "${ALLOCA64_DISPLAY_DIR:-}" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -s "$ALLOCA64_DISPLAY_DIR/display" ]; then
    DISPLAY=$(cat "$ALLOCA64_DISPLAY_DIR/display")
    export DISPLAY
  fi
  export WINEPREFIX=${WINEPREFIX:-$ALLOCA64_DISPLAY_DIR/wineprefix}
fi
if [ -z "${WINEPREFIX:-}" ]; then
  [ "$program" != --prepare ] || { echo "wine-run.sh: --prepare needs WINEPREFIX or ALLOCA64_DISPLAY_DIR" >&2; exit 2; }
  dir=$(cd "$(dirname "$program")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" != / ] || dir=$(cd "$(dirname "$program")" && pwd)
  export WINEPREFIX=$dir/wineprefix
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}  # no Mono or Gecko prompts
# Windows are not handed to a window manager: a virtual display has none, and
# Wine would wait two seconds for one whenever a window is hidden.
unmanaged() { grep -qs '^"Managed"="N"' "$WINEPREFIX/user.reg"; }
if [ ! -f "$WINEPREFIX/system.reg" ] || ! unmanaged; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
    fi
    if ! unmanaged; then
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
      wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
[ "$program" != --prepare ] || exit 0
if [ -n "${ALLOCA64_DISPLAY_DIR:-}" ]; then
  # -o: the programs Wine starts for the prefix (services, the desktop)
  # outlive this one and must not hold the lock.
  exec flock -o "$ALLOCA64_DISPLAY_DIR/desktop.lock" wine "$@"
fi
exec wine "$@"
