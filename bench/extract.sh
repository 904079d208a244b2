#!/usr/bin/env bash
# Extraction: velmor-unzip on one thread, two and (on a bigger machine) one
# per processor, against Info-ZIP unzip, bsdtar and 7z on the same package
# into the same kind of folder, plus the floor (zlib alone inflating every
# entry into memory on one core); then a package of 50,000 small files, on
# one thread and on two. Prints a Markdown section.
#
#   bench/extract.sh [--scale 1] [--small 50000] [--runs N]
source "$(dirname "$0")/lib.sh"

scale=1
small=50000
while [ $# -gt 0 ]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --runs) bench_runs=$2; shift 2 ;;
    *) bench_die "usage: bench/extract.sh [--scale S] [--small N] [--runs N]" ;;
  esac
done

bench_need_tools hyperfine unzip bsdtar 7z
bench_build_targets velmor-unzip velmor-bench-inflate
ours="$bench_build/tools/velmor-unzip/velmor-unzip"
floor="$bench_build/bench/zlib-inflate/velmor-bench-inflate"
zip=$(bench_package "$scale")
small_zip=$(bench_small_package "$small")
out="$bench_work/extract"
threads=$(bench_thread_counts)
label() { if [ "$1" = 1 ]; then echo "velmor-unzip, 1 thread"; else echo "velmor-unzip, $1 threads"; fi; }

# The timings only count if the result is right: our tree, on every
# number of threads, must equal Info-ZIP's, file for file.
rm -rf "$out" && mkdir -p "$out/check-unzip"
unzip -q -o "$zip" -d "$out/check-unzip"
for t in $threads; do
  "$ours" extract --jobs "$t" "$zip" "$out/check-ours" >/dev/null
  diff -r "$out/check-ours" "$out/check-unzip" >/dev/null \
    || bench_die "velmor-unzip on $t threads and unzip extracted different trees"
  rm -rf "$out/check-ours"
done
files=$(find "$out/check-unzip" -type f | wc -l)
bytes=$(du -sb --apparent-size "$out/check-unzip" | cut -f1)
rm -rf "$out/check-unzip"
"$floor" "$zip" 2>/dev/null || bench_die "velmor-bench-inflate failed"

fresh() { echo "rm -rf '$out/$1' && mkdir -p '$out/$1' && sync"; }
commands=()
for t in $threads; do
  commands+=(-n "$(label "$t")" -p "$(fresh "ours-$t")" "'$ours' extract --jobs $t '$zip' '$out/ours-$t'")
done
hyperfine --style basic --warmup "$bench_warmup" --runs "$bench_runs" \
  --export-json "$out/times.json" "${commands[@]}" \
  -n unzip -p "$(fresh unzip)" "unzip -q -o '$zip' -d '$out/unzip'" \
  -n bsdtar -p "$(fresh bsdtar)" "bsdtar -xf '$zip' -C '$out/bsdtar'" \
  -n 7z -p "$(fresh 7z)" "7z x -y -bso0 -bsp0 -o'$out/7z' '$zip'" \
  -n "zlib floor" -p "sync" "'$floor' '$zip'" >&2

declare -A peak
for t in $threads; do
  rm -rf "$out/ours-$t"; peak[$(label "$t")]=$(bench_peak_kib "$ours" extract --jobs "$t" "$zip" "$out/ours-$t")
  rm -rf "$out/ours-$t"
done
rm -rf "$out/unzip"; peak[unzip]=$(bench_peak_kib unzip -q -o "$zip" -d "$out/unzip")
rm -rf "$out/bsdtar"; mkdir -p "$out/bsdtar"; peak[bsdtar]=$(bench_peak_kib bsdtar -xf "$zip" -C "$out/bsdtar")
rm -rf "$out/7z"; peak[7z]=$(bench_peak_kib 7z x -y -bso0 -bsp0 -o"$out/7z" "$zip")
peak["zlib floor"]=$(bench_peak_kib "$floor" "$zip")
rm -rf "$out/unzip" "$out/bsdtar" "$out/7z"

peaks=""
for name in "${!peak[@]}"; do peaks+="$name=${peak[$name]};"; done
# Memory by threads, up to the installer's most, whatever the processors
# (the counts timed above were measured there already).
by_threads=""
for t in 1 2 8; do
  kib=${peak[$(label "$t")]:-}
  if [ -z "$kib" ]; then
    rm -rf "$out/memory"; kib=$(bench_peak_kib "$ours" extract --jobs "$t" "$zip" "$out/memory")
  fi
  by_threads+="$t=$kib;"
done
rm -rf "$out/memory"

# Many small files: creating them is the work, not inflating.
small_files=$(unzip -Z1 "$small_zip" | grep -vc '/$')
hyperfine --style basic --warmup "$bench_warmup" --runs "$bench_runs" \
  --export-json "$out/small.json" \
  -n "$(label 1)" -p "$(fresh small-1)" "'$ours' extract --jobs 1 '$small_zip' '$out/small-1'" \
  -n "$(label 2)" -p "$(fresh small-2)" "'$ours' extract --jobs 2 '$small_zip' '$out/small-2'" \
  -n bsdtar -p "$(fresh small-bsdtar)" "bsdtar -xf '$small_zip' -C '$out/small-bsdtar'" >&2
rm -rf "$out/small-1" "$out/small-2" "$out/small-bsdtar"

"$python" - "$out/times.json" "$peaks" "$zip" "$files" "$bytes" "$out/small.json" "$small_zip" "$small_files" \
  "$by_threads" <<'EOF'
import json, os, sys
results = json.load(open(sys.argv[1]))["results"]
peaks = dict(item.split("=") for item in sys.argv[2].split(";") if item)
zip_path, files, unpacked = sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
small, small_path, small_files = json.load(open(sys.argv[6]))["results"], sys.argv[7], int(sys.argv[8])
by_threads = [item.split("=") for item in sys.argv[9].split(";") if item]
t = {r["command"]: r for r in results}
one, two = t["velmor-unzip, 1 thread"]["mean"], t["velmor-unzip, 2 threads"]["mean"]
bsdtar, floor = t["bsdtar"]["mean"], t["zlib floor"]["mean"]
print("Package: %s, %d files, %.0f MB unpacked, %.0f MB packed, timed runs per command: %d."
      % (os.path.basename(zip_path), files, unpacked / 1e6, os.path.getsize(zip_path) / 1e6,
         len(t["bsdtar"]["times"])))
print()
print("| command | wall mean ± σ (s) | wall min (s) | CPU user + sys (s) | ÷ bsdtar (wall) | ÷ zlib floor (wall) | peak memory (MiB) |")
print("|---|---|---|---|---|---|---|")
for r in results:
    name = r["command"]
    print("| %s | %.3f ± %.3f | %.3f | %.3f | %.2f | %.2f | %.1f |" % (
        name, r["mean"], r["stddev"] or 0.0, r["min"], r["user"] + r["system"],
        r["mean"] / bsdtar, r["mean"] / floor, int(peaks[name]) / 1024))
print()
verdict = lambda ok: "met" if ok else "MISSED"
print("- 2 threads against bsdtar: %.2f× its time, target ≤ 0.75×: %s" % (two / bsdtar, verdict(two <= 0.75 * bsdtar)))
print("- 2 threads against the one-core zlib floor: %.2f× its time, target ≤ 0.85×: %s"
      % (two / floor, verdict(two <= 0.85 * floor)))
print("- 2 threads against 1: %.2f× the time; 1 thread against bsdtar: %.2f×" % (two / one, one / bsdtar))
for r in results:
    if r["command"].startswith("velmor-unzip, ") and r["command"] not in ("velmor-unzip, 1 thread", "velmor-unzip, 2 threads"):
        print("- %s against 1: %.2f× the time" % (r["command"][len("velmor-unzip, "):], r["mean"] / one))
print("- peak memory of velmor-unzip by threads: %s"
      % ", ".join("%s: %.1f MiB" % (t, int(kib) / 1024) for t, kib in by_threads))
print()
s = {r["command"]: r for r in small}
small_one, small_two = s["velmor-unzip, 1 thread"]["mean"], s["velmor-unzip, 2 threads"]["mean"]
print("Small files: %s, %d files, %.0f MB packed, timed runs per command: %d."
      % (os.path.basename(small_path), small_files, os.path.getsize(small_path) / 1e6, len(s["bsdtar"]["times"])))
print()
print("| command | wall mean ± σ (s) | wall min (s) | CPU user + sys (s) | ÷ 1 thread (wall) |")
print("|---|---|---|---|---|")
for r in small:
    print("| %s | %.3f ± %.3f | %.3f | %.3f | %.2f |" % (
        r["command"], r["mean"], r["stddev"] or 0.0, r["min"], r["user"] + r["system"], r["mean"] / small_one))
print()
print("- %d small files on 2 threads against 1: %.2f× the time, target ≤ 1.00×: %s"
      % (small_files, small_two / small_one, verdict(small_two <= small_one)))
EOF
