#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the CTest
# suites, then each extra stage in tools/ci.d/ (in name order).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/install-deps.sh

build=${VELMOR_TEST_BUILD_DIR:-$root/build/tests}
mkdir -p "$build"

# A fresh machine has no Windows Qt yet and builds it once (tens of
# minutes): start that now, at the lowest priority, beside the Linux build
# and suites, which spend much of their time waiting. The Wine stage waits
# for it (the build script holds a lock while it works).
if ! tools/winqt/build-windows-qt.sh --prefix >/dev/null 2>&1; then
  echo "run-tests: building the Windows Qt in the background (log $build/winqt-build.log)"
  nice -n 19 tools/winqt/build-windows-qt.sh >"$build/winqt-build.log" 2>&1 &
fi
jobs=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 --output-junit "$build/ctest-junit.xml"
# As root (CI) every test can run: a skipped one is a failure.
if [ "$(id -u)" -eq 0 ]; then
  python3 "$root/tools/check-no-skips.py" "$build/ctest-junit.xml"
fi

for stage in "$root"/tools/ci.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "=== $(basename "$stage")"
  bash "$stage"
done
echo "run-tests: all passed"
