#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, in one run:
# VelmorSetup.exe's size by component (from the linker's map beside it,
# bench/exe-size.py); start-up, the time from starting the installer to
# its first window on the screen, under one private Xvfb; and extraction,
# velmor-unzip.exe under Wine against the Linux velmor-unzip on the
# extraction benchmark's package.
#
# Start-up: Each start ends (the process is
# killed) before the next; the Linux build runs in an IPC namespace of its
# own each time (root), so the single-instance marker of a killed run never
# stands in the next one's way. Wine's server is kept running between the
# timed starts, as it is on a machine that has started any program; the
# first (cold) start with a new Wine prefix is reported on its own.
# Prints a Markdown section.
#
#   bench/windows.sh [--runs N] [--scale S] [--windows-setup VelmorSetup.exe]
#                    [--before VelmorSetup.exe] [--no-extraction]
#
# --before names an earlier build of VelmorSetup.exe (another toolkit or
# link): its starts alternate with the others' under the same Wine server,
# and its size by component (from the map beside it) is reported too.
source "$(dirname "$0")/lib.sh"

windows_setup=${VELMOR_BENCH_WINDOWS_SETUP:-}
before_setup=
extraction=1
scale=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) bench_runs=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --windows-setup) windows_setup=$2; shift 2 ;;
    --before) before_setup=$(realpath "$2"); shift 2 ;;
    --no-extraction) extraction=; shift ;;
    *) bench_die "usage: bench/windows.sh [--runs N] [--scale S] [--windows-setup VelmorSetup.exe] [--before VelmorSetup.exe] [--no-extraction]" ;;
  esac
done
[ "$(id -u)" -eq 0 ] || bench_die "needs root (an IPC namespace per start)"
bench_need_tools Xvfb xdotool hyperfine
bench_build_targets VelmorSetup velmor-unzip
# velmor-unzip.exe: the Qt-free cross build, with the benchmarks' build type.
cross=$bench_work/windows-unzip
if [ ! -f "$cross/CMakeCache.txt" ]; then
  cmake -S "$bench_root" -B "$cross" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_WITH_QT=OFF \
    -DVELMOR_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$bench_root/cmake/toolchain-mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$cross" -j "$(nproc)" --target velmor-unzip >/dev/null
unzip_exe=$cross/tools/velmor-unzip/velmor-unzip.exe
linux_setup=$bench_build/app/VelmorSetup
if [ -z "$windows_setup" ]; then
  "$bench_root/tools/winqt/build-velmor-setup.sh" --release --build "$bench_work/windows-release" >&2
  windows_setup=$bench_work/windows-release/app/VelmorSetup.exe
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

work=$(mktemp -d "$bench_work/startup.XXXXXX")
xvfb_pid=
cleanup() {
  WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
mkdir -p "$work/home" "$work/bin"
cp "$windows_setup" "$work/bin/VelmorSetup.exe"
if [ -n "$before_setup" ]; then
  # The same file name in a folder of its own: Wine names the window's
  # class after the executable.
  mkdir -p "$work/before"
  cp "$before_setup" "$work/before/VelmorSetup.exe"
fi
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset QT_QPA_PLATFORM

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# One start: milliseconds until a visible window of the program is mapped.
start_once() {  # linux|wine|before
  local t0 pid found=
  t0=$(now_ms)
  if [ "$1" = linux ]; then
    unshare --ipc "$linux_setup" >/dev/null 2>&1 &
  elif [ "$1" = before ]; then
    (cd "$work/before" && exec "$wine" VelmorSetup.exe) >/dev/null 2>&1 &
  else
    (cd "$work/bin" && exec "$wine" VelmorSetup.exe) >/dev/null 2>&1 &
  fi
  pid=$!
  for _ in $(seq 3000); do
    if [ "$1" = linux ]; then
      found=$(xdotool search --onlyvisible --class VelmorSetup 2>/dev/null | head -1 || true)
    else
      found=$(xdotool search --onlyvisible --class velmorsetup.exe 2>/dev/null | head -1 || true)
    fi
    [ -n "$found" ] && break
    sleep 0.01
  done
  local t1
  t1=$(now_ms)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$1" != linux ]; then
    # Let the Wine process go completely before the next start.
    for _ in $(seq 200); do
      xdotool search --class velmorsetup.exe >/dev/null 2>&1 || break
      sleep 0.05
    done
  fi
  [ -n "$found" ] || bench_die "$1: no window within 30 s"
  echo $((t1 - t0))
}

# A persistent server first, so that it outlives every start.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine" wineboot --init >/dev/null 2>&1
cold=$(start_once wine)
stats() {  # values... -> mean min max
  printf '%s\n' "$@" | awk '{s+=$1; if(NR==1||$1<mn)mn=$1; if($1>mx)mx=$1} END {printf "%.0f %d %d", s/NR, mn, mx}'
}
declare -a linux_times=() wine_times=() before_times=()
for _ in $(seq "$bench_warmup"); do
  start_once linux >/dev/null; start_once wine >/dev/null
  [ -z "$before_setup" ] || start_once before >/dev/null
done
for _ in $(seq "$bench_runs"); do
  linux_times+=("$(start_once linux)")
  wine_times+=("$(start_once wine)")
  [ -z "$before_setup" ] || before_times+=("$(start_once before)")
done
read -r lmean lmin lmax <<<"$(stats "${linux_times[@]}")"
read -r wmean wmin wmax <<<"$(stats "${wine_times[@]}")"
before_row=
if [ -n "$before_setup" ]; then
  read -r bmean bmin bmax <<<"$(stats "${before_times[@]}")"
  before_row="| earlier VelmorSetup.exe (\`--before\`, $(stat -c %s "$before_setup") bytes) under Wine | $bmean | $bmin | $bmax |"
fi

cat <<EOF
## Start-up to the first window

From starting the process to its window being mapped on a private Xvfb
(1024×768), polled every 10 ms with \`xdotool\`; Linux build and
VelmorSetup.exe under wine64 alternating${before_setup:+ (and the earlier build)}, ${bench_runs} timed starts each after
${bench_warmup} warm-up start(s). Wine's server stays up between starts.

| build | mean (ms) | min (ms) | max (ms) |
|---|---|---|---|
| Linux VelmorSetup | $lmean | $lmin | $lmax |
| VelmorSetup.exe under Wine | $wmean | $wmin | $wmax |
${before_row:+$before_row
}| VelmorSetup.exe under Wine, first start of a new prefix | $cold | | |

VelmorSetup.exe: $(stat -c %s "$windows_setup") bytes.
EOF

map=$(dirname "$windows_setup")/VelmorSetup.map
if [ -f "$map" ]; then
  cat <<EOF

## VelmorSetup.exe by component

Input sections of the release link that reached the executable, by the
library they came from (\`bench/exe-size.py\` on the linker's map; what
\`--gc-sections\` collected is not counted):

EOF
  "$python" "$bench_root/bench/exe-size.py" "$map" "$windows_setup"
fi
before_map=${before_setup:+$(dirname "$before_setup")/VelmorSetup.map}
if [ -n "$before_setup" ] && [ -f "$before_map" ]; then
  cat <<EOF

The earlier build (\`--before\`), the same way:

EOF
  "$python" "$bench_root/bench/exe-size.py" "$before_map" "$before_setup"
fi
[ -n "$extraction" ] || exit 0

# Extraction: the same package, each into a fresh folder on the same file
# system; the trees must be equal for the timings to count.
zip=$(bench_package "$scale")
out=$work/extract
mkdir -p "$out/check-linux" "$out/check-wine"
"$bench_build/tools/velmor-unzip/velmor-unzip" extract "$zip" "$out/check-linux" >/dev/null
"$wine" "$unzip_exe" extract "Z:$zip" "Z:$out/check-wine" >/dev/null 2>&1
diff -r "$out/check-linux" "$out/check-wine" >/dev/null ||
  bench_die "velmor-unzip.exe under Wine and velmor-unzip extracted different trees"
rm -rf "$out/check-linux" "$out/check-wine"
fresh() { echo "rm -rf '$out/$1' && mkdir -p '$out/$1' && sync"; }
hyperfine --style basic --warmup "$bench_warmup" --runs "$bench_runs" --export-json "$out/times.json" \
  -n "velmor-unzip (Linux)" -p "$(fresh linux)" \
     "'$bench_build/tools/velmor-unzip/velmor-unzip' extract '$zip' '$out/linux'" \
  -n "velmor-unzip.exe (Wine)" -p "$(fresh wine)" \
     "'$wine' '$unzip_exe' extract 'Z:$zip' 'Z:$out/wine' >/dev/null 2>&1" >&2
cat <<EOF

## Extraction under Wine

\`velmor-unzip extract\` of $(basename "$zip") ($(stat -c %s "$zip") bytes) by the Linux build and
by velmor-unzip.exe under wine64 (Wine's server kept running), ${bench_runs} timed runs each
after ${bench_warmup} warm-up run(s), each into a fresh folder.

EOF
"$python" - "$out/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
linux = results[0]["mean"]
print("| command | wall mean ± σ (s) | wall min (s) | ÷ Linux (wall) |")
print("|---|---|---|---|")
for r in results:
    print("| %s | %.3f ± %.3f | %.3f | %.2f |" % (r["command"], r["mean"], r["stddev"] or 0.0,
                                              r["min"], r["mean"] / linux))
PY
