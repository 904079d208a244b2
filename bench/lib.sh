# Shared pieces of the benchmark scripts (sourced, not run).
#
# Environment:
#   VELMOR_BENCH_BUILD  build folder of the programs (default build/bench,
#                       configured RelWithDebInfo like the release build)
#   VELMOR_BENCH_WORK   inputs, outputs and servers (default build/bench-work)
#   VELMOR_BENCH_RUNS   timed runs per command (default 5)
#   VELMOR_BENCH_WARMUP untimed runs before them (default 1)

set -euo pipefail

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build=${VELMOR_BENCH_BUILD:-$bench_root/build/bench}
bench_work=${VELMOR_BENCH_WORK:-$bench_root/build/bench-work}
bench_runs=${VELMOR_BENCH_RUNS:-5}
bench_warmup=${VELMOR_BENCH_WARMUP:-1}
python=/usr/bin/python3
mkdir -p "$bench_work"

bench_say() { echo "bench: $*" >&2; }
bench_die() { echo "bench: $*" >&2; exit 1; }

bench_need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || bench_die "$tool is missing: run tools/install-deps.sh"
  done
}

# Configures the build folder once and builds the given targets.
bench_build_targets() {
  if [ ! -f "$bench_build/CMakeCache.txt" ]; then
    cmake -S "$bench_root" -B "$bench_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMOR_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$bench_build" -j "$(nproc)" --target "$@" >/dev/null
}

# A package that make-package.py makes with the given options, once per
# name and generator version.
bench_made_package() {
  local name=$1
  shift
  local zip="$bench_work/$name.zip"
  if [ ! -f "$zip" ] || [ "$bench_root/bench/make-package.py" -nt "$zip" ]; then
    bench_say "making $name"
    "$python" "$bench_root/bench/make-package.py" --out "$zip" "$@"
  fi
  echo "$zip"
}

# The client-like package at a scale; the package of N small files.
bench_package() { bench_made_package "package-$1" --scale "$1"; }
bench_small_package() { bench_made_package "small-$1" --small "$1"; }
# The same names and sizes with other bytes: a release that changes every file.
bench_small_package_changed() { bench_made_package "small-$1-changed" --small "$1" --content-seed 10; }

# The thread counts to compare: 1, 2 and, on a bigger machine, one per
# processor (at most 8, as the installer).
bench_thread_counts() {
  local cores
  cores=$(nproc)
  [ "$cores" -le 8 ] || cores=8
  if [ "$cores" -gt 2 ]; then echo "1 2 $cores"; else echo "1 2"; fi
}

# Starts the local HTTPS server with a routes file; sets bench_server_pid,
# bench_server_port and bench_server_ca. bench_server_stop ends it.
bench_server_start() {
  local routes=$1
  local ready="$bench_work/server-ready.json"
  rm -f "$ready"
  "$python" "$bench_root/tools/testserver/https_test_server.py" --certdir "$bench_work/certs" \
    --routes "$routes" --ready-file "$ready" --max-seconds 3600 >/dev/null &
  bench_server_pid=$!
  local i
  for i in $(seq 150); do
    [ -f "$ready" ] && break
    kill -0 "$bench_server_pid" 2>/dev/null || bench_die "the HTTPS server did not start"
    sleep 0.2
  done
  [ -f "$ready" ] || bench_die "the HTTPS server did not report ready"
  bench_server_port=$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["ports"]["good"])' "$ready")
  bench_server_ca="$bench_work/certs/ca.pem"
  trap bench_server_stop EXIT
}

bench_server_stop() {
  if [ -n "${bench_server_pid:-}" ]; then
    kill "$bench_server_pid" 2>/dev/null || true
    wait "$bench_server_pid" 2>/dev/null || true
    bench_server_pid=
  fi
}

# The service of a whole installation: bench_install_routes writes the
# routes of the install event and of each named package
# (/pkg/velmor-NAME.zip, from the associative array `package`, name to
# zip); bench_serve_package NAME then (re)starts the server with the update
# information naming that package (the server fills in its port).
bench_install_routes() {  # folder name...
  local folder=$1 name routes="{\"/api/v1/orvane_pc/openapi/event_invoke\": {\"body\": \"{}\"}"
  shift
  for name in "$@"; do
    routes+=", \"/pkg/velmor-$name.zip\": {\"file\": \"${package[$name]}\"}"
  done
  echo "$routes}" >"$folder/routes.json"
  bench_routes=$folder/routes.json
}

bench_serve_package() {  # name
  "$python" - "$bench_routes" "$1" "$(sha256sum "${package[$1]}" | cut -d' ' -f1)" <<'EOF'
import json, sys
routes = json.load(open(sys.argv[1]))
info = {"zipUrl": "https://127.0.0.1:@PORT_GOOD@/pkg/velmor-%s.zip" % sys.argv[2], "zipSha256": sys.argv[3]}
routes["/PC/velmor_updateInfo"] = {"headers": {"Content-Type": "application/json"}, "body": json.dumps(info)}
json.dump(routes, open(sys.argv[1], "w"))
EOF
  bench_server_stop
  bench_server_start "$bench_routes"
}

# Peak resident memory of one run of a command, in KiB.
bench_peak_kib() {
  local out="$bench_work/time-v.txt"
  /usr/bin/time -v -o "$out" "$@" >/dev/null 2>&1 || bench_die "failed: $*"
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$out"
}

bench_mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# One paragraph about the machine and its load, for the results.
bench_machine() {
  local cpu cores mem kernel load
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
  cores=$(nproc)
  mem=$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
  kernel=$(uname -r)
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "$cpu, $cores cores, $mem RAM, Linux $kernel, $(df -T "$bench_work" | awk 'NR==2 { print $2 }') file system; load average at start $load"
}
