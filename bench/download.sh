#!/usr/bin/env bash
# Download: the worker's download step (velmor-bench-download) against
# curl -o, both fetching the same file from the local HTTPS server and
# writing it to disk; then the same file with the connection cut 5 times
# (after each sixth of the file the client goes on from), against
# curl -C - --retry 5 and against curl -C - run again until it succeeds.
# Prints a Markdown section.
#
#   bench/download.sh [--size BYTES] [--runs N]     (default 1 GiB)
source "$(dirname "$0")/lib.sh"

size=$((1024 * 1024 * 1024))
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) bench_runs=$2; shift 2 ;;
    *) bench_die "usage: bench/download.sh [--size BYTES] [--runs N]" ;;
  esac
done

bench_need_tools hyperfine curl
bench_build_targets velmor-bench-download
ours="$bench_build/bench/download/velmor-bench-download"
out="$bench_work/download"
rm -rf "$out" && mkdir -p "$out/ours" "$out/curl"

# The cut route: each of the first five requests of a run ends after a
# sixth of the file, the sixth is answered in full; then it starts over
# ("repeat"), so that every timed run meets the same five cuts. A client
# that resumes fetches the file once; one that starts over fetches five
# sixths more.
cut=$(((size + 5) / 6))
"$python" - "$size" "$cut" >"$out/routes.json" <<'EOF'
import json, sys
size, cut = int(sys.argv[1]), int(sys.argv[2])
print(json.dumps({"/bench/velmor-package.zip": {"size": size},
                  "/bench/cut/velmor-package.zip": {"size": size, "repeat": True,
                                                    "sequence": [{"cut_after": cut}] * 5}}))
EOF
bench_server_start "$out/routes.json"
url="https://127.0.0.1:$bench_server_port/bench/velmor-package.zip"
cut_url="https://127.0.0.1:$bench_server_port/bench/cut/velmor-package.zip"

# The worker checks the package against the digest the update information
# names, as it would in a real installation; a wrong or incomplete file
# fails that check.
curl -sS --fail --cacert "$bench_server_ca" -o "$out/curl/velmor-package.zip" "$url"
[ "$(stat -c %s "$out/curl/velmor-package.zip")" = "$size" ] || bench_die "curl's download is incomplete"
sha256=$(sha256sum "$out/curl/velmor-package.zip" | cut -d' ' -f1)
ours_cmd="'$ours' --ca '$bench_server_ca' --out '$out/ours' --sha256 $sha256 '$url'"
eval "$ours_cmd" 2>/dev/null || bench_die "velmor-bench-download failed"

fresh() { echo "rm -f '$out/$1/velmor-package.zip' && sync"; }
hyperfine --style basic --warmup "$bench_warmup" --runs "$bench_runs" --export-json "$out/times.json" \
  -n velmor-download -p "$(fresh ours)" "$ours_cmd" \
  -n "velmor-download, GLib dispatcher in threads" -p "$(fresh ours)" "QT_NO_THREADED_GLIB= $ours_cmd" \
  -n "curl -o" -p "$(fresh curl)" "curl -sS --fail --cacert '$bench_server_ca' -o '$out/curl/velmor-package.zip' '$url'" \
  -n "curl -o, then openssl sha256" -p "$(fresh curl)" \
  "curl -sS --fail --cacert '$bench_server_ca' -o '$out/curl/velmor-package.zip' '$url' && openssl dgst -sha256 '$out/curl/velmor-package.zip'" >&2

# Cut five times. Every command is checked once first (a whole, correct
# file), which also keeps the route's runs in step.
ours_cut_cmd="'$ours' --ca '$bench_server_ca' --out '$out/ours' --sha256 $sha256 '$cut_url'"
curl_retry_cmd="curl -sS --fail --cacert '$bench_server_ca' -C - --retry 5 --retry-all-errors --retry-delay 1 -o '$out/curl/velmor-package.zip' '$cut_url'"
curl_loop_cmd="until curl -sS --fail --cacert '$bench_server_ca' -C - -o '$out/curl/velmor-package.zip' '$cut_url' 2>/dev/null; do sleep 1; done"
for check in "$ours_cut_cmd|ours" "$curl_retry_cmd|curl" "$curl_loop_cmd|curl"; do
  rm -f "$out/${check##*|}/velmor-package.zip"
  eval "${check%|*}" 2>/dev/null || bench_die "failed on the cut route: ${check%|*}"
  [ "$(sha256sum "$out/${check##*|}/velmor-package.zip" | cut -d' ' -f1)" = "$sha256" ] ||
    bench_die "wrong file on the cut route: ${check%|*}"
done
hyperfine --style basic --warmup "$bench_warmup" --runs "$bench_runs" --export-json "$out/cut-times.json" \
  -n "velmor-download, cut 5 times" -p "$(fresh ours)" "$ours_cut_cmd" \
  -n "curl -C - --retry 5, cut 5 times" -p "$(fresh curl)" "$curl_retry_cmd" \
  -n "curl -C - again until done, cut 5 times" -p "$(fresh curl)" "$curl_loop_cmd" >&2

rm -f "$out/ours/velmor-package.zip" "$out/curl/velmor-package.zip"
peak_ours=$(eval bench_peak_kib "$ours_cmd")
rm -f "$out/ours/velmor-package.zip"
peak_glib=$(QT_NO_THREADED_GLIB= eval bench_peak_kib "$ours_cmd")
peak_curl=$(bench_peak_kib curl -sS --fail --cacert "$bench_server_ca" -o "$out/curl/velmor-package.zip" "$url")
peak_sha=$(bench_peak_kib openssl dgst -sha256 "$out/curl/velmor-package.zip")
rm -f "$out/ours/velmor-package.zip" "$out/curl/velmor-package.zip"
bench_server_stop

"$python" - "$out/times.json" "$peak_ours" "$peak_curl" "$peak_sha" "$size" "$peak_glib" "$out/cut-times.json" "$cut" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
cut_results = json.load(open(sys.argv[7]))["results"]
cut = int(sys.argv[8])
peaks = {"velmor-download": int(sys.argv[2]), "curl -o": int(sys.argv[3]),
         "curl -o, then openssl sha256": max(int(sys.argv[3]), int(sys.argv[4])),
         "velmor-download, GLib dispatcher in threads": int(sys.argv[6])}
size = int(sys.argv[5])
t = {r["command"]: r for r in results}
ours, curl = t["velmor-download"]["mean"], t["curl -o"]["mean"]
print("File: %d bytes over HTTPS from 127.0.0.1, written to disk; timed runs per command: %d."
      % (size, len(t["curl -o"]["times"])))
print()
print("| command | wall mean ± σ (s) | wall min (s) | MB/s | CPU user + sys (s) | peak memory (MiB) |")
print("|---|---|---|---|---|---|")
for r in results:
    name = r["command"]
    print("| %s | %.3f ± %.3f | %.3f | %.0f | %.3f | %.1f |" % (
        name, r["mean"], r["stddev"] or 0.0, r["min"], size / r["mean"] / 1e6,
        r["user"] + r["system"], peaks[name] / 1024))
print()
print("- against curl: %.2f× its time, target ≤ 1.20×: %s"
      % (ours / curl, "met" if ours <= 1.2 * curl else "MISSED"))
print("- against curl followed by the SHA-256 that the worker computes and curl does not: %.2f× its time"
      % (ours / t["curl -o, then openssl sha256"]["mean"]))
print("- the same step with GLib's event dispatcher in the worker and network threads (the toolkit's default "
      "on Linux, which the installer turns off): %.2f× curl's time"
      % (t["velmor-download, GLib dispatcher in threads"]["mean"] / curl))
print()
print("The same file with the connection cut 5 times, after every %d bytes the client goes on from "
      "(the waits before the next attempts included: ours 0.5-1 s each, curl 1 s); timed runs per command: %d."
      % (cut, len(cut_results[0]["times"])))
print()
sent = {"velmor-download, cut 5 times": size, "curl -C - --retry 5, cut 5 times": size + 5 * cut,
        "curl -C - again until done, cut 5 times": size}
print("| command | wall mean ± σ (s) | wall min (s) | CPU user + sys (s) | bytes the server sends |")
print("|---|---|---|---|---|")
for r in cut_results:
    print("| %s | %.3f ± %.3f | %.3f | %.3f | %d |" % (
        r["command"], r["mean"], r["stddev"] or 0.0, r["min"], r["user"] + r["system"], sent[r["command"]]))
c = {r["command"]: r["mean"] for r in cut_results}
print()
print("- cut 5 times, against curl -C - --retry 5 (which starts the file over on each retry): %.2f× its time"
      % (c["velmor-download, cut 5 times"] / c["curl -C - --retry 5, cut 5 times"]))
print("- cut 5 times, against curl -C - run again until it succeeds (resumes each time): %.2f× its time"
      % (c["velmor-download, cut 5 times"] / c["curl -C - again until done, cut 5 times"]))
EOF
