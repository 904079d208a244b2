#!/usr/bin/env bash
# Smoke run of the benchmark scripts on tiny inputs (well under a minute):
# they still build their inputs, check that our results equal the other
# tools' and produce their tables. The timings mean nothing at this size.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VELMOR_BENCH_BUILD=${VELMOR_TEST_BUILD_DIR:-$root/build/tests}
export VELMOR_BENCH_WORK=$work
export VELMOR_BENCH_WARMUP=0
"$root/bench/extract.sh" --scale 0.02 --small 500 --runs 1 2>/dev/null
"$root/bench/download.sh" --size 8000000 --runs 1 2>/dev/null
"$root/bench/install.sh" --scale 0.02 --small 500 --memory-scales "0.02 0.04" --runs 1 2>/dev/null
"$root/bench/differential.sh" --scale 0.02 --runs 1 --rate 4000000 2>/dev/null
