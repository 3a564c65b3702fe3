#!/usr/bin/env bash
# Installs the Debian packages of the named groups (tools/packages) that are
# missing, with apt-get update first. Safe to run again: installs nothing,
# and asks for nothing, when everything is there.
#
#   tools/deps.sh GROUP...        e.g. tools/deps.sh build test
#   tools/deps.sh --list GROUP... prints the groups' packages, one a line
set -euo pipefail
list=$(dirname "$0")/packages
me=$(basename "$0")

list_only=0
if [ "${1:-}" = --list ]; then list_only=1; shift; fi
(($#)) || { echo "usage: $me [--list] GROUP...   (groups: $(sed -n 's/^\([a-z]*\):.*/\1/p' "$list" | paste -sd ' '))" >&2; exit 2; }

packages=()
for group in "$@"; do
  line=$(grep -E "^$group:" "$list") || { echo "$me: no group \"$group\" in $list" >&2; exit 2; }
  read -r -a names <<<"${line#*:}"
  packages+=("${names[@]}")
done
if ((list_only)); then printf '%s\n' "${packages[@]}" | sort -u; exit 0; fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

command -v apt-get >/dev/null ||
  { echo "$me: these Debian packages are missing and there is no apt-get to install them: ${missing[*]}" >&2; exit 1; }
# As a user other than root, through sudo when this user may use it: without
# a password, or with one asked at the terminal (sudo -v asks there, not on
# standard error). Otherwise one line says what the user needs, not sudo's
# own: sudo itself, the right to use it, or, for a user who may use it with
# a password, a terminal to type it at (or a rule without one).
sudo=()
if [ "$(id -u)" != 0 ]; then
  user=$(id -un)
  needs=""
  if ! command -v sudo >/dev/null; then
    needs="sudo is not installed (as root: apt-get install sudo && usermod -aG sudo $user, then log in again)"
  elif sudo -n true 2>/dev/null; then
    sudo=(sudo)
  elif ! id -nG | grep -qw sudo; then
    needs="$user may not (as root: usermod -aG sudo $user, then log in again)"
  elif [ ! -t 0 ]; then
    needs="$user may, with a password, but there is no terminal to type it at: run this command at a terminal, or give $user a sudo rule without a password (NOPASSWD in sudoers(5))"
  elif sudo -v 2>/dev/null; then
    sudo=(sudo)
  else
    needs="sudo did not take $user's password"
  fi
  if [ -n "$needs" ]; then
    echo "$me: installing the missing Debian packages needs root: run this command as root, or as a user who may use sudo; $needs. Missing: ${missing[*]}" >&2
    exit 1
  fi
fi
echo "$me: installing ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
