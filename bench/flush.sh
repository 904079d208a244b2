#!/usr/bin/env bash
# What ordering the writes for a power cut costs: the whole installation
# (velmor-bench-install, two threads) with its flushes and without them
# (VELMOR_BENCH_NO_FLUSH), for the client-like package and for a package
# of many small files, on the disk that holds the work folder (a flush
# costs nothing on tmpfs). The two variants run alternately, one run of
# each per round, so that a change in the machine's load hits both alike.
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

declare -A package digest
package[big]=$(bench_package "$scale")
package[small]=$(bench_small_package "$small")
routes="{\"/api/v1/orvane_pc/openapi/event_invoke\": {\"body\": \"{}\"}"
for s in big small; do
  digest[$s]=$(sha256sum "${package[$s]}" | cut -d' ' -f1)
  routes+=", \"/pkg/velmor-$s.zip\": {\"file\": \"${package[$s]}\"}"
done
echo "$routes}" >"$out/routes.json"

use_package() {
  "$python" - "$out/routes.json" "$1" "${digest[$1]}" <<'EOF'
import json, sys
routes = json.load(open(sys.argv[1]))
info = {"zipUrl": "https://127.0.0.1:@PORT_GOOD@/pkg/velmor-%s.zip" % sys.argv[2], "zipSha256": sys.argv[3]}
routes["/PC/velmor_updateInfo"] = {"headers": {"Content-Type": "application/json"}, "body": json.dumps(info)}
json.dump(routes, open(sys.argv[1], "w"))
EOF
  bench_server_stop
  bench_server_start "$out/routes.json"
}

# One timed installation into a fresh folder: prints its wall seconds.
one_run() {  # flush|none
  rm -rf "$out/tree" "$out/pkg" "$out/home" && mkdir -p "$out/tree" "$out/pkg" && sync
  local start end
  start=$(date +%s.%N)
  if [ "$1" = none ]; then export VELMOR_BENCH_NO_FLUSH=1; else unset VELMOR_BENCH_NO_FLUSH; fi
  "$ours" --ca "$bench_server_ca" --service "127.0.0.1:$bench_server_port" --install-dir "$out/tree" \
    --package-dir "$out/pkg" --home "$out/home" --threads 2 2>"$out/run.log" ||
    { cat "$out/run.log" >&2; bench_die "the installation failed ($1)"; }
  end=$(date +%s.%N)
  unset VELMOR_BENCH_NO_FLUSH
  [ -s "$out/tree/data/info.txt" ] || bench_die "no installation id written ($1)"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

rows=""
for s in big small; do
  use_package "$s"
  one_run flush >/dev/null  # warm-up: the package in the page cache
  one_run none >/dev/null
  flush_times="" none_times=""
  for _ in $(seq "$bench_runs"); do
    flush_times+=" $(one_run flush)"
    none_times+=" $(one_run none)"
  done
  files=$(find "$out/tree" -type f | wc -l)
  rows+="$s $(stat -c %s "${package[$s]}") $files|$flush_times|$none_times;"
done
rm -rf "$out/tree" "$out/pkg" "$out/home"
bench_server_stop

"$python" - "$rows" "$filesystem" "$bench_runs" <<'EOF'
import statistics, sys
rows, filesystem, runs = sys.argv[1], sys.argv[2], sys.argv[3]
print("The whole installation on two threads into a fresh folder on %s, with the flushes that order "
      "its writes for a power cut and without them (VELMOR_BENCH_NO_FLUSH); the two alternate, "
      "%s timed runs each after one warm-up." % (filesystem, runs))
print()
print("| package | files | with flushes, mean ± σ (s) | without, mean ± σ (s) | with ÷ without |")
print("|---|---|---|---|---|")
worst = 0.0
for row in filter(None, rows.split(";")):
    head, with_, without = row.split("|")
    name, size, files = head.split()
    a, b = [float(x) for x in with_.split()], [float(x) for x in without.split()]
    ratio = statistics.mean(a) / statistics.mean(b)
    worst = max(worst, ratio)
    label = "client-like, %.0f MB" % (int(size) / 1e6) if name == "big" else "%s small files" % files
    print("| %s | %s | %.3f ± %.3f | %.3f ± %.3f | %.2f |" % (
        label, files, statistics.mean(a), statistics.stdev(a) if len(a) > 1 else 0.0,
        statistics.mean(b), statistics.stdev(b) if len(b) > 1 else 0.0, ratio))
print()
print("- the flushes cost at most %.0f %% of the installation's time, limit 10 %%: %s"
      % (100 * (worst - 1), "met" if worst <= 1.10 else "MISSED"))
EOF
