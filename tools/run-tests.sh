#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the CTest
# suites, then each extra stage in tools/ci.d/ (in name order).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/install-deps.sh

build=${VELMOR_TEST_BUILD_DIR:-$root/build/tests}
jobs=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900

for stage in "$root"/tools/ci.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "=== $(basename "$stage")"
  bash "$stage"
done
echo "run-tests: all passed"
