#!/usr/bin/env bash
# Builds the zip reader's libFuzzer target (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs it from the committed
# seeds and regressions.
#   tools/fuzz-unzip.sh [SECONDS]        default 60
# New inputs collect in build/fuzz/corpus; a crash, leak or hang stops the
# run and leaves its input in build/fuzz/artifacts/: fix the bug and commit
# the input to tests/unzip/fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
out=$root/build/fuzz
mkdir -p "$out/corpus" "$out/artifacts"

fuzz=$root/tests/unzip/fuzz
sources=("$root"/unzip/*.cpp "$root"/platform/common/*.cpp "$root"/platform/posix/*.cpp)
binary=$out/fuzz_unzip
# Every call that changes the file system by name goes through the
# target's watch (writeguard.h), which aborts on a write outside its
# scratch directory.
wraps=()
while read -r call; do [ -n "$call" ] && wraps+=("-Wl,--wrap=$call"); done <"$fuzz/wrapped-calls.txt"
newest=$(ls -t "${sources[@]}" "$root"/unzip/*.h "$root"/platform/include/platform/*.h "$fuzz"/*.cpp "$fuzz"/*.h \
  "$fuzz/wrapped-calls.txt" | head -1)
if [ ! -x "$binary" ] || [ "$newest" -nt "$binary" ]; then
  echo "fuzz-unzip: building $binary"
  clang++ -std=c++17 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/unzip" -I"$root/platform/include" \
    "${sources[@]}" "$fuzz/fuzz_unzip.cpp" "$fuzz/writeguard_posix.cpp" "${wraps[@]}" -lz -o "$binary"
fi

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$binary" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$root/tests/unzip/fuzz/corpus" "$root/tests/unzip/fuzz/regressions"
