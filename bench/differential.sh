#!/usr/bin/env bash
# Updates that fetch only what changed against the whole package: an
# installation of a client-like release 1.0 (about 200 MB at scale 0.67)
# updated to releases changing about 1 %, 10 % and 50 % of the package's
# bytes, through the install worker's whole run from the local HTTPS test
# server, at full speed and paced at a limited rate (50 Mbit/s by
# default). Prints a Markdown section: bytes the server sent, median time,
# and the time spent hashing the installed files.
#
#   bench/differential.sh [--scale 0.67] [--runs N] [--rate BYTES_PER_SECOND]
source "$(dirname "$0")/lib.sh"

scale=0.67
rate=6250000 # 50 Mbit/s
while [ $# -gt 0 ]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --runs) bench_runs=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    *) bench_die "usage: bench/differential.sh [--scale S] [--runs N] [--rate BYTES_PER_SECOND]" ;;
  esac
done

bench_build_targets velmor-bench-update
ours="$bench_build/bench/update/velmor-bench-update"
package=$(bench_package "$scale")
releases="$bench_work/releases-$scale"
summary="$releases/summary.json"
if [ ! -f "$summary" ] || [ "$package" -nt "$summary" ] || [ "$bench_root/bench/make-releases.py" -nt "$summary" ]; then
  bench_say "making releases 1.0 to 1.3 from $(basename "$package")"
  "$python" "$bench_root/bench/make-releases.py" --package "$package" --out "$releases" >"$releases.json"
  mv "$releases.json" "$summary"
fi
export QT_QPA_PLATFORM=offscreen

echo "## Differential update"
echo
bench_machine 2>/dev/null || true
"$python" - "$summary" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
print("Release 1.0: %.1f MB package. Each update starts from an installation of 1.0." % (s["1.0"]["package"] / 1e6))
print()
print("| release | share asked | files changed | changed entries + directory (bytes) | package (bytes) |")
print("|---|---|---|---|---|")
for v in ("1.1", "1.2", "1.3"):
    r = s[v]
    print("| %s | %d %% | %d | %d | %d |" % (v, r["share"] * 100, r["files"], r["changedBytes"] + r["directory"], r["package"]))
PY
echo
echo "Full speed (median of $bench_runs runs):"
echo
echo "| release | update | package bytes sent | manifest bytes sent | time (s) | hashing (s) |"
echo "|---|---|---|---|---|---|"
"$ours" --releases "$releases" --runs "$bench_runs"
echo
echo "At $rate bytes/s ($(awk -v r="$rate" 'BEGIN { printf "%.0f", r * 8 / 1e6 }') Mbit/s, paced by the server; one run each; the full update timed once):"
echo
echo "| release | update | package bytes sent | manifest bytes sent | time (s) | hashing (s) |"
echo "|---|---|---|---|---|---|"
"$ours" --releases "$releases" --runs 1 --rate "$rate" --full-versions "1.1"
