#!/usr/bin/env bash
# The README's two commands timed as a newcomer meets them: on a fresh,
# minimal Debian 12 root file system (debootstrap's minbase, with git alone
# added), a clone of this tree's committed HEAD, then tools/run.sh and
# tools/test.sh as root, in a clean environment and with no display. Prints
# each command's exit status, time and test counts, and a last line with the
# verdict; exits 1 when a command failed. Not part of tools/test.sh.
#
#   tools/fresh_debian.sh [--dry-run] [WORK_DIR]
#
# WORK_DIR (default build-fresh-debian/ in the tree) gets the root file
# system (a few GB once the packages are in) and one log per step. A
# pristine copy of the root is kept there as a tar file, from which the next
# run starts again. Needs root (debootstrap, chroot, mount) and the package
# debootstrap (tools/deps.sh fresh); the packages come from the mirror the
# machine's apt uses. --dry-run prints the steps and does nothing.
# shellcheck disable=SC2016  # the scripts of sh -c take their arguments as $0, $1...
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
me=$(basename "$0")

dry=0
if [ "${1:-}" = --dry-run ]; then dry=1; shift; fi
work=$(realpath -m "${1:-$tree/build-fresh-debian}")
root=$work/root
pristine=$work/pristine.tar.gz

# log_of NAME: the log file of a step (none with --dry-run).
log_of() { if ((dry)); then echo /dev/null; else echo "$work/$1.log"; fi; }
# do_step WHAT COMMAND...: runs the command, or with --dry-run names it (on
# this script's standard error, whatever the step's own output goes to).
exec 3>&2
do_step() {
  local what=$1
  shift
  if ((dry)); then { printf '%s:' "$what"; printf ' %q' "$@"; echo; } >&3; else "$@"; fi
}

if ((!dry)); then
  [ "$(id -u)" = 0 ] || { echo "$me: needs root (debootstrap, chroot and mount)" >&2; exit 1; }
  command -v debootstrap >/dev/null || { echo "$me: needs debootstrap: tools/deps.sh fresh" >&2; exit 1; }
  mkdir -p "$work"
fi

# The mirror of the machine's apt: the first URIs line of a deb822 source,
# else the first deb line of sources.list.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\).*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1 || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

mounted=()
# shellcheck disable=SC2317  # called by the trap
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap unmount_all EXIT
mount_in_root() {
  do_step "mount" mount "$@"
  ((dry)) || mounted+=("${*: -1}")
}

if [ -f "$pristine" ]; then
  do_step "the pristine root again" sh -c 'rm -rf "$0" && mkdir -p "$0" && tar -C "$0" -xzf "$1"' "$root" "$pristine"
else
  do_step "debootstrap (log: $work/debootstrap.log)" sh -c \
    'rm -rf "$1" && debootstrap --variant=minbase bookworm "$1" "$2" >"$3" 2>&1' sh "$root" "$mirror" "$work/debootstrap.log"
  # Name resolution and the machine's own apt sources and settings (a proxy,
  # say), in place of debootstrap's list.
  do_step "the machine's resolver and apt sources" sh -c '
    cp /etc/resolv.conf "$0/etc/"
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then rm -f "$0/etc/apt/sources.list"; fi
    cp -r /etc/apt/sources.list.d/. "$0/etc/apt/sources.list.d/" 2>/dev/null || true
    if [ -f /etc/apt/sources.list ]; then cp /etc/apt/sources.list "$0/etc/apt/"; fi
    cp /etc/apt/apt.conf.d/99* "$0/etc/apt/apt.conf.d/" 2>/dev/null || true' "$root"
  do_step "the pristine copy" tar -C "$root" -czf "$pristine" .
fi
mount_in_root -t proc proc "$root/proc"
mount_in_root -t sysfs sys "$root/sys"
mount_in_root --bind /dev "$root/dev"
mount_in_root --bind /dev/pts "$root/dev/pts"
mount_in_root -t tmpfs shm "$root/dev/shm"

# in_root COMMAND: as root in the fresh system, with nothing of this
# session's environment.
in_root() {
  do_step "in the fresh root" env -i HOME=/root TERM=xterm SHELL=/bin/bash USER=root LOGNAME=root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin chroot "$root" "$@"
}
in_root sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git' >"$(log_of git)" 2>&1 ||
  { echo "$me: git could not be installed in the fresh root (log: $work/git.log)" >&2; exit 1; }
do_step "the clone" git clone -q "$tree" "$root/root/alloca64"

failed=0
for command in tools/run.sh tools/test.sh; do
  log=$(log_of "$(basename "$command" .sh)")
  started=$SECONDS
  status=0
  in_root bash -c "cd /root/alloca64 && $command" >"$log" 2>&1 || status=$?
  counts=""
  ((dry)) || counts=$(grep -E 'tests passed|tests failed' "$log" | tr '\n' ';' || true)
  echo "$command: exit status $status in $((SECONDS - started)) s${counts:+ ($counts)} (log: $log)"
  ((status == 0)) || failed=1
done
if ((failed)); then echo "fresh Debian 12: a command failed"; else echo "fresh Debian 12: both commands passed"; fi
exit "$failed"
