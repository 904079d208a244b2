#!/usr/bin/env bash
# Installs the Debian packages the project needs: the lists in tools/deps/
# (one package per line, '#' starts a comment). Without arguments every
# list; with names, only those lists ("installer" is all that building and
# running the installer needs). Only asks apt when something is missing,
# so a second run costs nothing.
#
#   tools/install-deps.sh [list...]     e.g. tools/install-deps.sh installer
set -euo pipefail
cd "$(dirname "$0")/deps"

lists=()
if [ $# -eq 0 ]; then
  lists=(./*.txt)
else
  for name in "$@"; do
    [ -f "./$name.txt" ] || { echo "install-deps: no list tools/deps/$name.txt" >&2; exit 2; }
    lists+=("./$name.txt")
  done
fi
mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
