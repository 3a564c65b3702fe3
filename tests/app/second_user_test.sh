#!/usr/bin/env bash
# The tests that write files, run by two users one after the other over one
# temporary folder (TMPDIR, shared as /tmp is: writable by all, sticky): the
# second user's run must pass, and skip no more, whatever the first one left
# there. As root the
# second user is nobody (setpriv); any other user runs twice, and what the
# first run left is made read-only in between, as another user's files are
# to it.
#
# Usage: second_user_test.sh WORK_DIR PROGRAM FILTER [PROGRAM FILTER]...
# (each PROGRAM a GoogleTest program, run with --gtest_filter=FILTER)
set -euo pipefail
work=$1
shift
rm -rf "$work"
mkdir -p "$work/tmp"
chmod 1777 "$work/tmp"

fail() { echo "second user test: FAIL: $*" >&2; exit 1; }

# run_all WHO [COMMAND PREFIX...]: every program with its filter, its output
# in $work/WHO-<n>.log.
run_all() {
  local who=$1 n=0
  shift
  local args=("$@")
  set -- "${programs[@]}"
  while [ $# -gt 0 ]; do
    n=$((n + 1))
    env TMPDIR="$work/tmp" TEST_TMPDIR= XDG_RUNTIME_DIR="$work/runtime-$who" QT_QPA_PLATFORM=offscreen \
      "${args[@]}" "$1" --gtest_filter="$2" >"$work/$who-$n.log" 2>&1 ||
      { cat "$work/$who-$n.log"; fail "$who: $1 --gtest_filter=$2 failed"; }
    grep -q '^\[  PASSED  \] [1-9]' "$work/$who-$n.log" || { cat "$work/$who-$n.log"; fail "$who: $1 ran no test"; }
    shift 2
  done
}
programs=("$@")

# As root the second user must be able to reach the programs and the
# temporary folder: a tree inside a folder closed to other users (root's
# home) cannot be tested so, and the test says so and is skipped.
if [ "$(id -u)" = 0 ]; then
  set -- "${programs[@]}"
  while [ $# -gt 0 ]; do
    setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$1" -a -w "$work/tmp" ||
      { echo "second user test: skipped: the user nobody cannot reach $1 and $work/tmp (a folder above them is closed to other users)"; exit 77; }
    shift 2
  done
fi

mkdir -m 0700 "$work/runtime-first"
run_all first
echo "the first user's run passed; left in the temporary folder:"
(cd "$work/tmp" && find . -mindepth 1 | sort)

mkdir -m 0700 "$work/runtime-second"
if [ "$(id -u)" = 0 ]; then
  chown nobody "$work/runtime-second"
  run_all second setpriv --reuid=nobody --regid=nogroup --clear-groups
else
  find "$work/tmp" -mindepth 1 -exec chmod a-w {} +
  run_all second
fi
# Nor does the second user's run skip a test that the first ran (the German
# locale, for one, where the first user's copy was reused).
for log in "$work"/first-*.log; do
  second=${log/first-/second-}
  [ "$(grep -c '^\[  SKIPPED \]' "$second")" -le "$(grep -c '^\[  SKIPPED \]' "$log")" ] ||
    { cat "$second"; fail "the second user's run skipped tests that the first ran ($second)"; }
done
echo "second user test: passed"
