#!/usr/bin/env bash
# Runs every benchmark side by side and writes bench/RESULTS.md: the
# command, the machine and its load, and each comparison's table.
#
#   bench/run-all.sh [--runs N]        (about 20 minutes on 2 cores)
source "$(dirname "$0")/lib.sh"

command_line="bench/run-all.sh $*"
while [ $# -gt 0 ]; do
  case $1 in
    --runs) bench_runs=$2; shift 2 ;;
    *) bench_die "usage: bench/run-all.sh [--runs N]" ;;
  esac
done
export VELMOR_BENCH_RUNS=$bench_runs

bench_build_targets velmor-unzip velmor-bench-inflate velmor-bench-download velmor-bench-install velmor-bench-update
machine=$(bench_machine)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
commit=$(git -C "$bench_root" rev-parse --short HEAD)

extract=$("$bench_root/bench/extract.sh" --scale 1)
download=$("$bench_root/bench/download.sh")
install=$("$bench_root/bench/install.sh" --scale 1 --memory-scales "1 4")
flush=$("$bench_root/bench/flush.sh" --scale 1)
differential=$("$bench_root/bench/differential.sh" | sed 1,2d)
windows=$("$bench_root/bench/windows.sh" --scale 1)
publish=$("$bench_root/bench/publish.sh")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

results="$bench_root/bench/RESULTS.md"
# The written analysis below the marker survives a new run.
marker="<!-- analysis: kept by bench/run-all.sh -->"
analysis=""
if [ -f "$results" ] && grep -qF "$marker" "$results"; then
  analysis=$(awk -v m="$marker" 'found || index($0, m) { found = 1; print }' "$results")
fi
cat >"$results.tmp" <<EOF
# Benchmark results

Produced by \`$command_line\` on $started, commit $commit
(build: RelWithDebInfo, the release build's optimisation).

Machine: $machine; load average at the end $load_after.
Every comparison ran its commands side by side in one hyperfine run
(one warm-up run each, the archive and the served file in the page cache,
\`sync\` before each timed run); peak memory is the maximum resident set
from \`/usr/bin/time -v\`. Ratios are of mean wall times.

## Extraction

\`velmor-unzip extract --jobs N\` on one thread, on two (and, on a bigger
machine, on one per processor) against Info-ZIP \`unzip\`, \`bsdtar -xf\` and
\`7z x\`, each into a fresh folder on the same file system; "zlib floor" is
\`velmor-bench-inflate\`, zlib alone inflating every entry into memory on
one core. Then a package of many small files, where making the files is
the work.

$extract

## Download

The worker's download step (\`velmor-bench-download\`: \`DownloadFile\` on the
worker thread, SHA-256 of the stream checked against the digest the update
information names, messages taken on the main thread) against \`curl -o\`;
then the same file with the connection cut 5 times, against
\`curl -C - --retry 5\` (with \`--retry-all-errors --retry-delay 1\`, without
which curl does not retry a cut transfer) and against \`curl -C -\` started
again until it succeeds.

$download

## Whole installation

\`velmor-bench-install\`: the installer window (offscreen) finds an earlier
installation recorded and updates it: the worker's whole run (update
information, download with its digest check, extraction on one thread, on
two and on one per processor, install event) against a local HTTPS
service, every message handled by the window, up to its completion screen;
against \`curl -o\` followed by \`unzip\` of the same package.

$install

## Flushes for a power cut

\`bench/flush.sh\`: what ordering the writes for a power cut costs the
whole installation (see README, "A power cut").

$flush

## Differential update

\`velmor-bench-update\`: the worker's whole run updating an installation of
release 1.0 to a release that changes about 1 %, 10 % or 50 % of the
package's bytes, with the release manifest (only the changed entries
fetched with range requests) and without it (the whole package, as before
manifests), from the local HTTPS test server; then the same paced by the
server at 50 Mbit/s. Bytes sent are the body bytes the server wrote.

$differential

## Publishing

\`bench/publish.sh\`: \`tools/publish/velmor-publish\` (package, manifest,
signatures, update information and the self-check that reads it all back
with \`velmor-unzip spans\`) on one thread and on one per processor, against
\`zip -r\` of the same folder (Info-ZIP, level 6, one thread).

$publish

# The Windows build under Wine

\`bench/windows.sh\`: VelmorSetup.exe (release build, static toolkit) against
the Linux build.

$windows

${analysis:-$marker}
EOF
mv "$results.tmp" "$results"
bench_say "wrote $results"
