#!/usr/bin/env bash
# Signs velmor-unzip.exe with a throw-away certificate (codesign-check.sh
# checks the signature), then lists a small archive with the signed program
# under Wine: a signature must not keep the program from running.
#   signed-exe-runs.sh velmor-unzip.exe WORKDIR wine-run.sh
set -euo pipefail
exe=$1 work=$2 wine_run=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
signed=$("$root/tools/winqt/codesign-check.sh" "$exe" "$work")
/usr/bin/python3 - "$work/sample.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("signed/hello.txt", "hello from a signed program\n" * 10)
PY
chmod -R a+rX "$work"
listing=$("$wine_run" "$signed" list "Z:$work/sample.zip" 2>&1) || {
  echo "$listing" >&2; echo "signed-exe-runs: the signed program failed under Wine" >&2; exit 1; }
grep -q 'signed/hello.txt' <<<"$listing" || {
  echo "$listing" >&2; echo "signed-exe-runs: the signed program did not list the archive" >&2; exit 1; }
echo "signed-exe-runs: the signed $(basename "$exe") runs under Wine"
