#!/usr/bin/env bash
# Extraction: velmor-unzip against Info-ZIP unzip, bsdtar and 7z on the
# same package into the same kind of folder, plus the floor (zlib alone
# inflating every entry into memory). Prints a Markdown section.
#
#   bench/extract.sh [--scale 1] [--runs N]
source "$(dirname "$0")/lib.sh"

scale=1
while [ $# -gt 0 ]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --runs) bench_runs=$2; shift 2 ;;
    *) bench_die "usage: bench/extract.sh [--scale S] [--runs N]" ;;
  esac
done

bench_need_tools hyperfine unzip bsdtar 7z
bench_build_targets velmor-unzip velmor-bench-inflate
ours="$bench_build/tools/velmor-unzip/velmor-unzip"
floor="$bench_build/bench/zlib-inflate/velmor-bench-inflate"
zip=$(bench_package "$scale")
out="$bench_work/extract"

# The timings only count if the result is right: our tree must equal
# Info-ZIP's, file for file.
rm -rf "$out" && mkdir -p "$out/check-ours" "$out/check-unzip"
"$ours" extract "$zip" "$out/check-ours" >/dev/null
unzip -q -o "$zip" -d "$out/check-unzip"
diff -r "$out/check-ours" "$out/check-unzip" >/dev/null \
  || bench_die "velmor-unzip and unzip extracted different trees"
files=$(find "$out/check-ours" -type f | wc -l)
bytes=$(du -sb --apparent-size "$out/check-ours" | cut -f1)
rm -rf "$out/check-ours" "$out/check-unzip"
"$floor" "$zip" 2>/dev/null || bench_die "velmor-bench-inflate failed"

fresh() { echo "rm -rf '$out/$1' && mkdir -p '$out/$1' && sync"; }
hyperfine --style basic --warmup "$bench_warmup" --runs "$bench_runs" \
  --export-json "$out/times.json" \
  -n velmor-unzip -p "$(fresh ours)" "'$ours' extract '$zip' '$out/ours'" \
  -n unzip -p "$(fresh unzip)" "unzip -q -o '$zip' -d '$out/unzip'" \
  -n bsdtar -p "$(fresh bsdtar)" "bsdtar -xf '$zip' -C '$out/bsdtar'" \
  -n 7z -p "$(fresh 7z)" "7z x -y -bso0 -bsp0 -o'$out/7z' '$zip'" \
  -n "zlib floor" -p "sync" "'$floor' '$zip'" >&2

declare -A peak
rm -rf "$out/ours"; peak[velmor-unzip]=$(bench_peak_kib "$ours" extract "$zip" "$out/ours")
rm -rf "$out/unzip"; peak[unzip]=$(bench_peak_kib unzip -q -o "$zip" -d "$out/unzip")
rm -rf "$out/bsdtar"; mkdir -p "$out/bsdtar"; peak[bsdtar]=$(bench_peak_kib bsdtar -xf "$zip" -C "$out/bsdtar")
rm -rf "$out/7z"; peak[7z]=$(bench_peak_kib 7z x -y -bso0 -bsp0 -o"$out/7z" "$zip")
peak["zlib floor"]=$(bench_peak_kib "$floor" "$zip")
rm -rf "$out/ours" "$out/unzip" "$out/bsdtar" "$out/7z"

peaks=""
for name in "${!peak[@]}"; do peaks+="$name=${peak[$name]};"; done

"$python" - "$out/times.json" "$peaks" "$zip" "$files" "$bytes" <<'EOF'
import json, os, sys
results = json.load(open(sys.argv[1]))["results"]
peaks = dict(item.split("=") for item in sys.argv[2].split(";") if item)
zip_path, files, unpacked = sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
t = {r["command"]: r for r in results}
ours = t["velmor-unzip"]["mean"]
fastest = min(("unzip", "bsdtar", "7z"), key=lambda n: t[n]["mean"])
floor = t["zlib floor"]["mean"]
print("Package: %s, %d files, %.0f MB unpacked, %.0f MB packed, timed runs per command: %d."
      % (os.path.basename(zip_path), files, unpacked / 1e6, os.path.getsize(zip_path) / 1e6,
         len(t["velmor-unzip"]["times"])))
print()
print("| command | wall mean ± σ (s) | wall min (s) | CPU user + sys (s) | velmor-unzip ÷ it (wall) | peak memory (MiB) |")
print("|---|---|---|---|---|---|")
for r in results:
    name = r["command"]
    print("| %s | %.3f ± %.3f | %.3f | %.3f | %.2f | %.1f |" % (
        name, r["mean"], r["stddev"] or 0.0, r["min"], r["user"] + r["system"],
        ours / r["mean"], int(peaks[name]) / 1024))
print()
verdict = lambda ok: "met" if ok else "MISSED"
print("- against the fastest tool (%s): %.2f× its time, target ≤ 1.00×: %s"
      % (fastest, ours / t[fastest]["mean"], verdict(ours <= t[fastest]["mean"])))
print("- against the zlib floor: %.2f× its time, target ≤ 1.30×: %s"
      % (ours / floor, verdict(ours <= 1.3 * floor)))
EOF
