#!/bin/sh
# Before the Windows folder trust suite under Wine: a Unix link in the
# prefix's C: drive, which Wine shows as a reparse point (Wine's own
# CreateSymbolicLinkW makes none). C:\velmor-trust-link\link -> real.
set -eu
: "${VELMOR_WINEPREFIX:?run under tools/wine/run-wine-tests.sh}"
d=$VELMOR_WINEPREFIX/drive_c/velmor-trust-link
mkdir -p "$d/real/Velmor"
ln -sfn real "$d/link"
if [ "$(id -u)" -eq 0 ]; then chown -hR 65534:65534 "$d"; fi
