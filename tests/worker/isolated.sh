#!/usr/bin/env bash
# Runs a test program inside network and mount namespaces of its own: only
# the loopback is up (no route to anywhere else, name look-ups fail at
# once), and VELMOR_FULL_DISK is a file system of 1 MiB. The program sees
# VELMOR_ISOLATED set. Needs root; without it the test is skipped (77).
#   isolated.sh <program> [arguments...]
set -euo pipefail
if [ -z "${VELMOR_ISOLATED:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare --net --mount true 2>/dev/null; then
    echo "SKIP: needs root and namespaces"; exit 77
  fi
  export VELMOR_ISOLATED=1
  exec unshare --net --mount -- bash "$0" "$@"
fi
ip link set lo up
full=$(mktemp -d /tmp/velmor-full-disk.XXXXXX)
trap 'umount "$full" 2>/dev/null || true; rm -rf "$full"' EXIT
mount -t tmpfs -o size=1m tmpfs "$full"
export VELMOR_FULL_DISK=$full
"$@"
