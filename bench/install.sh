#!/usr/bin/env bash
# Whole installation: the install worker's full run (update information,
# download, extraction, event), unpacking on one thread, two and (on a
# bigger machine) one per processor, against curl followed by unzip, for
# the same package from the same local HTTPS service; the same for a
# package of 50,000 small files on one thread and on two; what the GUI
# thread spends on the run's messages; and the worker's peak memory at two
# package sizes. Prints a Markdown section.
#
#   bench/install.sh [--scale 1] [--small 50000] [--memory-scales "1 4"] [--runs N]
source "$(dirname "$0")/lib.sh"

scale=1
small=50000
memory_scales="1 4"
update_only=
while [ $# -gt 0 ]; do
  case $1 in
    --update-only) update_only=1; shift ;;
    --scale) scale=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --memory-scales) memory_scales=$2; shift 2 ;;
    --runs) bench_runs=$2; shift 2 ;;
    *) bench_die "usage: bench/install.sh [--update-only] [--scale S] [--small N] [--memory-scales \"S1 S2\"] [--runs N]" ;;
  esac
done

bench_need_tools hyperfine curl unzip
bench_build_targets velmor-bench-install
ours="$bench_build/bench/install/velmor-bench-install"
out="$bench_work/install"
rm -rf "$out" && mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen

# One service for every size: the packages at /pkg/velmor-<scale>.zip, the
# event endpoint, and the update information (set by use_package).
declare -A package
package[small]=$(bench_small_package "$small")
package[small-changed]=$(bench_small_package_changed "$small")
sizes=$(echo "$scale $memory_scales" | tr ' ' '\n' | sort -u)
[ -z "$update_only" ] || sizes=
for s in $sizes; do
  package[$s]=$(bench_package "$s")
done
# shellcheck disable=SC2086
bench_install_routes "$out" small small-changed $sizes

# The service restarts with the update information naming one package.
use_package() {
  bench_serve_package "$1"
  service="127.0.0.1:$bench_server_port"
}

# ours_cmd [threads]: the whole installation, on the installer's threads
# unless given.
ours_cmd() {
  echo "'$ours' --ca '$bench_server_ca' --service $service --install-dir '$out/ours' --package-dir '$out/ours-pkg' --home '$out/ours-home'${1:+ --threads $1}"
}
threads=$(bench_thread_counts)
label() { if [ "$1" = 1 ]; then echo "velmor whole installation, 1 thread"; else echo "velmor whole installation, $1 threads"; fi; }
curl_cmd() {
  echo "curl -sS --fail --cacert '$bench_server_ca' -o '$out/curl-pkg/velmor-$1.zip' https://$service/pkg/velmor-$1.zip" \
       "&& unzip -q -o '$out/curl-pkg/velmor-$1.zip' -d '$out/curl' && rm '$out/curl-pkg/velmor-$1.zip'"
}
fresh() { echo "rm -rf '$out/$1' '$out/$1-pkg' '$out/$1-home' && mkdir -p '$out/$1' '$out/$1-pkg' && sync"; }

# Updates of the small files' installation, both on two threads, against
# the same installation into an empty folder: over itself (every file
# unchanged) and to the next release with other bytes in every file (the
# same names and sizes: every file replaced). Each update starts from a
# copy of the installation, made once; each updated tree must equal unzip's.
update_section() {
  use_package small
  eval "$(fresh base)"
  eval "$(ours_cmd 2 | sed "s|'$out/ours|'$out/base|g")" 2>"$out/ours.log" ||
    { cat "$out/ours.log" >&2; bench_die "the first installation failed"; }
  local prepare_update="rm -rf '$out/ours' '$out/ours-pkg' '$out/ours-home' && cp -a '$out/base' '$out/ours' && mkdir -p '$out/ours-pkg' && sync"
  local name
  for name in small small-changed; do
    use_package "$name"
    eval "$(fresh curl)"
    eval "$(curl_cmd "$name")"
    eval "$prepare_update"
    eval "$(ours_cmd 2)" 2>"$out/ours.log" || { cat "$out/ours.log" >&2; bench_die "the update to $name failed"; }
    diff -r -x info.txt "$out/ours" "$out/curl" >/dev/null || bench_die "the tree updated to $name differs from unzip's"
  done
  use_package small
  hyperfine --style basic --warmup 0 --runs "$bench_runs" --export-json "$out/update.json" \
    -n "fresh installation, 2 threads" -p "$(fresh ours)" "$(ours_cmd 2)" \
    -n "update over it, every file unchanged, 2 threads" -p "$prepare_update" "$(ours_cmd 2)" >&2
  use_package small-changed
  hyperfine --style basic --warmup 0 --runs "$bench_runs" --export-json "$out/update-changed.json" \
    -n "update to a release that changes every file, 2 threads" -p "$prepare_update" "$(ours_cmd 2)" >&2
  rm -rf "$out/base"
  "$python" - "$out/update.json" "$out/update-changed.json" "$small" <<'EOF2'
import json, sys
results = json.load(open(sys.argv[1]))["results"] + json.load(open(sys.argv[2]))["results"]
fresh = results[0]
print("The package of %s small files: installed into an empty folder, over itself, and the same names"
      " with other bytes over it; timed runs per command: %d." % (sys.argv[3], len(fresh["times"])))
print()
print("| command | wall mean ± σ (s) | wall min (s) | CPU user + sys (s) | ÷ fresh |")
print("|---|---|---|---|---|")
for r in results:
    print("| %s | %.3f ± %.3f | %.3f | %.3f | %.2f× |" % (r["command"], r["mean"], r["stddev"] or 0.0, r["min"],
                                                       r["user"] + r["system"], r["mean"] / fresh["mean"]))
print()
for r in results[1:]:
    ratio = r["mean"] / fresh["mean"]
    print("- %s ÷ fresh installation: %.2f×, target ≤ 1.50×: %s" % (r["command"], ratio, "met" if ratio <= 1.5 else "MISSED"))
EOF2
}

if [ -n "$update_only" ]; then
  update_section
  rm -rf "$out/ours" "$out/curl" "$out/ours-pkg" "$out/curl-pkg" "$out/ours-home" "$out/base-pkg" "$out/base-home"
  exit 0
fi

use_package "$scale"

# A correct run first: the installed tree must equal unzip's.
eval "$(fresh ours)"; eval "$(fresh curl)"
eval "$(ours_cmd)" 2>"$out/ours.log" || { cat "$out/ours.log" >&2; bench_die "the installation failed"; }
gui_line=$(grep '^velmor-bench-install:' "$out/ours.log")
eval "$(curl_cmd "$scale")"
diff -r -x info.txt "$out/ours" "$out/curl" >/dev/null || bench_die "installed tree differs from unzip's"
[ -s "$out/ours/data/info.txt" ] || bench_die "no installation id written"

commands=()
for t in $threads; do
  commands+=(-n "$(label "$t")" -p "$(fresh ours)" "$(ours_cmd "$t")")
done
hyperfine --style basic --warmup "$bench_warmup" --runs "$bench_runs" --export-json "$out/times.json" \
  "${commands[@]}" -n "curl + unzip" -p "$(fresh curl)" "$(curl_cmd "$scale")" >&2

# Many small files: one thread against two.
use_package small
eval "$(fresh ours)"
eval "$(ours_cmd 2)" 2>"$out/ours.log" || { cat "$out/ours.log" >&2; bench_die "the small files' installation failed"; }
hyperfine --style basic --warmup "$bench_warmup" --runs "$bench_runs" --export-json "$out/small.json" \
  -n "$(label 1)" -p "$(fresh ours)" "$(ours_cmd 1)" \
  -n "$(label 2)" -p "$(fresh ours)" "$(ours_cmd 2)" \
  -n "curl + unzip" -p "$(fresh curl)" "$(curl_cmd small)" >&2

# Peak memory at each size; the worker's must not grow with the package.
memory=""
for s in $memory_scales; do
  use_package "$s"
  eval "$(fresh ours)"; eval "$(fresh curl)"
  peak_ours=$(eval bench_peak_kib "$(ours_cmd)")
  [ -s "$out/ours/data/info.txt" ] || bench_die "the installation at scale $s failed"
  peak_curl=$(bench_peak_kib curl -sS --fail --cacert "$bench_server_ca" -o "$out/curl-pkg/p.zip" "https://$service/pkg/velmor-$s.zip")
  peak_unzip=$(bench_peak_kib unzip -q -o "$out/curl-pkg/p.zip" -d "$out/curl")
  files=$(find "$out/ours" -type f | wc -l)
  bytes=$(du -sb --apparent-size "$out/ours" | cut -f1)
  memory+="$s $(stat -c %s "${package[$s]}") $files $bytes $peak_ours $peak_curl $peak_unzip;"
done
update=$(update_section)
rm -rf "$out/ours" "$out/curl" "$out/ours-pkg" "$out/curl-pkg" "$out/ours-home"
bench_server_stop

"$python" - "$out/times.json" "$gui_line" "$memory" "$scale" "$out/small.json" "$small" <<'EOF'
import json, re, sys
results = json.load(open(sys.argv[1]))["results"]
gui, memory, scale = sys.argv[2], sys.argv[3], sys.argv[4]
small, small_files = json.load(open(sys.argv[5]))["results"], sys.argv[6]
t = {r["command"]: r for r in results}
one, two = t["velmor whole installation, 1 thread"]["mean"], t["velmor whole installation, 2 threads"]["mean"]
theirs = t["curl + unzip"]["mean"]

def table(rows, reference):
    print("| command | wall mean ± σ (s) | wall min (s) | CPU user + sys (s) | ÷ curl + unzip | ÷ 1 thread |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %.3f ± %.3f | %.3f | %.3f | %.2f | %.2f |" % (
            r["command"], r["mean"], r["stddev"] or 0.0, r["min"], r["user"] + r["system"],
            r["mean"] / reference["curl + unzip"]["mean"],
            r["mean"] / reference["velmor whole installation, 1 thread"]["mean"]))

print("Package at scale %s; timed runs per command: %d; a fresh install folder for each run."
      % (scale, len(t["curl + unzip"]["times"])))
print()
table(results, t)
print()
print("- whole installation on 2 threads against curl + unzip: %.2f× its time; against 1 thread: %.2f×"
      % (two / theirs, two / one))
m = re.search(r"in ([\d.]+) s; GUI thread: ([\d.]+) s handling (\d+) messages "
              r"\(slowest progress ([\d.]+) ms, completion ([\d.]+) ms\), timer at most ([\d.]+) ms late", gui)
if m:
    run, busy, handled, slowest, completion, late = m.groups()
    print("- the window on the GUI thread: %s s handling the worker's %s messages during a %s s run "
          "(%.1f%% of it); the slowest progress message took %s ms, the completion screen %s ms; "
          "until then a 10 ms timer on that thread fired at most %s ms late"
          % (busy, handled, run, 100 * float(busy) / float(run), slowest, completion, late))
else:
    print("- GUI thread figures missing: " + gui)
print()
s = {r["command"]: r for r in small}
print("The package of %s small files; timed runs per command: %d." % (small_files, len(s["curl + unzip"]["times"])))
print()
table(small, s)
print()
small_one, small_two = s["velmor whole installation, 1 thread"]["mean"], s["velmor whole installation, 2 threads"]["mean"]
print("- %s small files on 2 threads against 1: %.2f× the time, target ≤ 1.00×: %s"
      % (small_files, small_two / small_one, "met" if small_two <= small_one else "MISSED"))
print()
print("Peak memory (resident set) at two package sizes, on the installer's threads:")
print()
print("| scale | package (MB) | files | unpacked (MB) | velmor whole installation (MiB) | curl (MiB) | unzip (MiB) |")
print("|---|---|---|---|---|---|---|")
peaks = []
for row in memory.split(";"):
    if not row:
        continue
    s, packed, files, unpacked, ours_kib, curl_kib, unzip_kib = row.split()
    peaks.append(int(ours_kib) / 1024)
    print("| %s | %.0f | %s | %.0f | %.1f | %.1f | %.1f |" % (
        s, int(packed) / 1e6, files, int(unpacked) / 1e6, int(ours_kib) / 1024,
        int(curl_kib) / 1024, int(unzip_kib) / 1024))
print()
print("- peak memory of the whole installation: at most %.1f MiB, target < 64 MiB: %s; "
      "largest ÷ smallest package: %.2f×"
      % (max(peaks), "met" if max(peaks) < 64 else "MISSED", peaks[-1] / peaks[0]))
EOF
echo
echo "$update"
