#!/usr/bin/env bash
# Publishing: tools/publish/velmor-publish (package, manifest, signatures,
# update information and the self-check that reads everything back) on
# one thread and on one per processor, against `zip -r` (Info-ZIP, level 6,
# one thread) of the same folder: about 3,000 files and 200 MB of text,
# binaries and already compressed media (bench/make-package.py unpacked).
# Prints a Markdown section.
#
#   bench/publish.sh [--files-scale 1] [--size-scale 0.667] [--runs N]
source "$(dirname "$0")/lib.sh"

files_scale=1
size_scale=0.667
while [ $# -gt 0 ]; do
  case $1 in
    --files-scale) files_scale=$2; shift 2 ;;
    --size-scale) size_scale=$2; shift 2 ;;
    --runs) bench_runs=$2; shift 2 ;;
    *) bench_die "usage: bench/publish.sh [--files-scale S] [--size-scale S] [--runs N]" ;;
  esac
done

bench_need_tools hyperfine zip
bench_build_targets velmor-unzip
unzip_tool="$bench_build/tools/velmor-unzip/velmor-unzip"
publish="$bench_root/tools/publish/velmor-publish"
name="publish-$files_scale-$size_scale"
zip=$(bench_made_package "$name" --scale "$files_scale" --size-scale "$size_scale")
out="$bench_work/publish"
input="$out/input"
cores=$(nproc)

# The input folder: the package unpacked, without its folder entries' times.
rm -rf "$out" && mkdir -p "$out"
"$unzip_tool" extract "$zip" "$input" >/dev/null || bench_die "cannot unpack $zip"
files=$(find "$input" -type f | wc -l)
bytes=$(du -sb --apparent-size "$input" | cut -f1)
key="$out/publisher.pem"
"$bench_root/tools/packagesign/velmor-package-sign.sh" keygen "$key" >/dev/null

run_publish() {  # jobs output-folder
  echo "'$publish' --key '$key' --version 1.0.0 --base-url https://update.velmor.example/packages/ --jobs $1 --unzip '$unzip_tool' '$input' '$2'"
}

# The timings only count if the result is right: the published package
# unpacks to the input folder, as does zip's.
eval "$(run_publish "$cores" "$out/check")" >/dev/null || bench_die "velmor-publish failed"
"$unzip_tool" extract "$out/check/velmor-client-1.0.0.zip" "$out/check-tree" >/dev/null
diff -r "$input" "$out/check-tree" >/dev/null || bench_die "the published package does not unpack to the input"
(cd "$input" && zip -q -r "$out/check.zip" .)
"$unzip_tool" extract "$out/check.zip" "$out/check-zip" >/dev/null
diff -r "$input" "$out/check-zip" >/dev/null || bench_die "zip's package does not unpack to the input"
ours_size=$(stat -c %s "$out/check/velmor-client-1.0.0.zip")
zip_size=$(stat -c %s "$out/check.zip")
rm -rf "$out/check" "$out/check-tree" "$out/check.zip" "$out/check-zip"

commands=(-n "velmor-publish, 1 thread" -p "rm -rf '$out/one' && sync" "$(run_publish 1 "$out/one")")
if [ "$cores" -gt 1 ]; then
  commands+=(-n "velmor-publish, $cores threads" -p "rm -rf '$out/all' && sync" "$(run_publish "$cores" "$out/all")")
fi
hyperfine --style basic --warmup "$bench_warmup" --runs "$bench_runs" \
  --export-json "$out/times.json" "${commands[@]}" \
  -n "zip -r" -p "rm -f '$out/zip.zip' && sync" "cd '$input' && zip -q -r '$out/zip.zip' ." >&2

declare -A peak
rm -rf "$out/one"; peak["velmor-publish, 1 thread"]=$(bench_peak_kib bash -c "$(run_publish 1 "$out/one")")
rm -rf "$out/all"; peak["velmor-publish, $cores threads"]=$(bench_peak_kib bash -c "$(run_publish "$cores" "$out/all")")
rm -f "$out/zip.zip"; peak["zip -r"]=$(bench_peak_kib bash -c "cd '$input' && zip -q -r '$out/zip.zip' .")
peaks=""
for label in "${!peak[@]}"; do peaks+="$label=${peak[$label]};"; done

"$python" - "$out/times.json" "$peaks" "$files" "$bytes" "$ours_size" "$zip_size" "$bench_runs" "$cores" <<'PY'
import json, sys
times = json.load(open(sys.argv[1]))["results"]
peaks = dict(item.split("=") for item in sys.argv[2].split(";") if item)
files, size, ours, theirs, runs, cores = (int(x) for x in sys.argv[3:9])
by_name = {r["command"]: r for r in times}
zip_mean = by_name["zip -r"]["mean"]
print("Input: %d files, %.0f MB; packages: velmor-publish %.1f MB, zip -r %.1f MB; timed runs per command: %d.\n"
      % (files, size / 1e6, ours / 1e6, theirs / 1e6, runs))
print("| command | wall mean ± σ (s) | wall min (s) | CPU user + sys (s) | ÷ zip -r (wall) | peak memory (MiB) |")
print("|---|---|---|---|---|---|")
for r in times:
    print("| %s | %.3f ± %.3f | %.3f | %.3f | %.2f | %.1f |"
          % (r["command"], r["mean"], r["stddev"] or 0, r["min"], r["user"] + r["system"],
             r["mean"] / zip_mean, int(peaks.get(r["command"], 0)) / 1024))
best = min((r for r in times if r["command"] != "zip -r"), key=lambda r: r["mean"])
verdict = "met" if best["mean"] <= zip_mean else "NOT met"
print("\n- %s against zip -r: %.2f× its time, target ≤ 1.00×: %s" % (best["command"], best["mean"] / zip_mean, verdict))
PY
rm -rf "$out/one" "$out/all" "$out/zip.zip"
