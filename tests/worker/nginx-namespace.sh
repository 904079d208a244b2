#!/usr/bin/env bash
# Runs a test program inside a network namespace of its own with only the
# loopback up, where it starts nginx (VELMOR_NGINX names it) on 127.0.0.1
# and stops it again. Needs root and nginx; without root the test is
# skipped (77), as root it fails when it cannot make the namespace.
#   nginx-namespace.sh <program> [arguments...]
set -euo pipefail
if [ -z "${VELMOR_NGINX:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root for a network namespace"; exit 77
  fi
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$nginx" ] || { echo "nginx is not installed (tools/deps/worker.txt)"; exit 1; }
  export VELMOR_NGINX=$nginx
  exec unshare --net -- bash "$0" "$@"
fi
ip link set lo up
"$@"
