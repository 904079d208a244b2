#!/usr/bin/env bash
# What ordering the writes for a power cut costs: the whole installation
# (velmor-bench-install, two threads) with its flushes and without them
# (VELMOR_BENCH_NO_FLUSH), for the client-like package and for a package
# of many small files, on the disk that holds the work folder (a flush
# costs nothing on tmpfs), and without them followed by a sync. The
# variants run alternately, one run of each per round, so that a change in
# the machine's load hits them alike.
# Prints a Markdown section.
#
#   bench/flush.sh [--scale 1] [--small 20000] [--runs N]
source "$(dirname "$0")/lib.sh"

scale=1
small=20000
while [ $# -gt 0 ]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --runs) bench_runs=$2; shift 2 ;;
    *) bench_die "usage: bench/flush.sh [--scale S] [--small N] [--runs N]" ;;
  esac
done

bench_build_targets velmor-bench-install
ours="$bench_build/bench/install/velmor-bench-install"
out="$bench_work/flush"
rm -rf "$out" && mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
filesystem=$(df --output=fstype "$out" | tail -1 | tr -d ' ')
[ "$filesystem" != tmpfs ] || bench_die "$out is on tmpfs, where a flush costs nothing: set VELMOR_BENCH_WORK"

declare -A package
package[big]=$(bench_package "$scale")
package[small]=$(bench_small_package "$small")
bench_install_routes "$out" big small

# One timed installation into a fresh folder: prints its wall seconds.
# "synced": without the flushes, then a sync of everything, so that its
# data is on the disk too when the clock stops.
one_run() {  # flush|none|synced
  rm -rf "$out/tree" "$out/pkg" "$out/home" && mkdir -p "$out/tree" "$out/pkg" && sync
  local start end
  start=$(date +%s.%N)
  if [ "$1" = flush ]; then unset VELMOR_BENCH_NO_FLUSH; else export VELMOR_BENCH_NO_FLUSH=1; fi
  "$ours" --ca "$bench_server_ca" --service "127.0.0.1:$bench_server_port" --install-dir "$out/tree" \
    --package-dir "$out/pkg" --home "$out/home" --threads 2 2>"$out/run.log" ||
    { cat "$out/run.log" >&2; bench_die "the installation failed ($1)"; }
  [ "$1" != synced ] || sync
  end=$(date +%s.%N)
  unset VELMOR_BENCH_NO_FLUSH
  [ -s "$out/tree/data/info.txt" ] || bench_die "no installation id written ($1)"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

rows=""
for s in big small; do
  bench_serve_package "$s"
  one_run flush >/dev/null  # warm-up: the package in the page cache
  one_run none >/dev/null
  flush_times="" none_times="" synced_times=""
  for _ in $(seq "$bench_runs"); do
    flush_times+=" $(one_run flush)"
    none_times+=" $(one_run none)"
    synced_times+=" $(one_run synced)"
  done
  files=$(find "$out/tree" -type f | wc -l)
  rows+="$s $(stat -c %s "${package[$s]}") $files|$flush_times|$none_times|$synced_times;"
done
rm -rf "$out/tree" "$out/pkg" "$out/home"
bench_server_stop

"$python" - "$rows" "$filesystem" "$bench_runs" <<'EOF'
import statistics, sys
rows, filesystem, runs = sys.argv[1], sys.argv[2], sys.argv[3]
print("The whole installation on two threads into a fresh folder on %s, with the flushes that order "
      "its writes for a power cut and without them (VELMOR_BENCH_NO_FLUSH); the three runs alternate, "
      "%s timed runs each after one warm-up." % (filesystem, runs))
print()
print("\"Without, then sync\" is the run without the flushes followed by `sync`, so that its data too is "
      "on the disk when the clock stops: what the flushes cost beyond writing the data at all.")
print()
print("| package | files | with flushes, mean ± σ (s) | without, mean ± σ (s) | without, then sync (s) "
      "| with ÷ without | with ÷ without, then sync |")
print("|---|---|---|---|---|---|---|")
worst = worst_synced = 0.0
mean_sd = lambda v: "%.3f ± %.3f" % (statistics.mean(v), statistics.stdev(v) if len(v) > 1 else 0.0)
for row in filter(None, rows.split(";")):
    head, with_, without, synced = row.split("|")
    name, size, files = head.split()
    a, b, c = ([float(x) for x in v.split()] for v in (with_, without, synced))
    ratio, ratio_synced = statistics.mean(a) / statistics.mean(b), statistics.mean(a) / statistics.mean(c)
    worst, worst_synced = max(worst, ratio), max(worst_synced, ratio_synced)
    label = "client-like, %.0f MB" % (int(size) / 1e6) if name == "big" else "%s small files" % files
    print("| %s | %s | %s | %s | %s | %.2f | %.2f |" % (label, files, mean_sd(a), mean_sd(b), mean_sd(c),
                                                      ratio, ratio_synced))
print()
print("- the flushes cost at most %.0f %% of the installation's time, limit 10 %%: %s; against the run "
      "whose data is on the disk too: %+.0f %%"
      % (100 * (worst - 1), "met" if worst <= 1.10 else "MISSED", 100 * (worst_synced - 1)))
EOF
