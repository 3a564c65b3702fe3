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
# standard error). A user without sudo, one it refuses, or one with no
# terminal to type the password at gets the same one line, not sudo's own.
sudo=()
if [ "$(id -u)" != 0 ]; then
  may_sudo() {
    command -v sudo >/dev/null || return 1
    sudo -n true 2>/dev/null && return 0
    [ -t 0 ] && sudo -v 2>/dev/null
  }
  may_sudo || {
    echo "$me: installing the missing Debian packages needs root: run this command again as root, or as a user who may use sudo (as root: apt-get install sudo && usermod -aG sudo $(id -un), then log in again). Missing: ${missing[*]}" >&2
    exit 1
  }
  sudo=(sudo)
fi
echo "$me: installing ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
