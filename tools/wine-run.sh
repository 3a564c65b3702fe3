#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in a Wine prefix of its own:
# $WINEPREFIX when set, else wineprefix/ in the build tree that holds the
# program (the nearest directory above it with a CMakeCache.txt). The prefix
# is created on first use; concurrent callers wait for that. Without $DISPLAY,
# the display named in the file $ALLOCA64_DISPLAY_FILE (when it exists) is
# used: the window tests' virtual one (tools/xvfb-display.sh).
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
program=$1
case $program in
  *.exe | *.EXE) ;;
  *) echo "wine-run.sh: not a Windows program: $program" >&2; exit 2 ;;
esac
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$program")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" != / ] || dir=$(cd "$(dirname "$program")" && pwd)
  export WINEPREFIX=$dir/wineprefix
fi
if [ -z "${DISPLAY:-}" ] && [ -n "${ALLOCA64_DISPLAY_FILE:-}" ] && [ -s "$ALLOCA64_DISPLAY_FILE" ]; then
  DISPLAY=$(cat "$ALLOCA64_DISPLAY_FILE")
  export DISPLAY
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}  # no Mono or Gecko prompts
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
