#!/usr/bin/env bash
# Builds VelmorSetup.exe, the whole installer for 64-bit Windows: one static
# executable that needs only system DLLs.
#
#   tools/winqt/build-velmor-setup.sh --demo [PORT]   hosts 127.0.0.1:PORT (18443), the demo
#                                                     service's CA and publisher key compiled in
#   tools/winqt/build-velmor-setup.sh --release       the build settings' defaults (or -D...)
#   ... [--build DIR] [-- -DVELMOR_UPDATE_HOST=... more CMake settings]
#
# The Windows Qt comes from tools/winqt/build-windows-qt.sh (built into the
# machine cache the first time: see README). A release build is signed
# with Authenticode when a key is given (tools/winqt/sign-windows-exe.sh:
# VELMOR_SIGN_PKCS12 and VELMOR_SIGN_PASSWORD, or VELMOR_SIGN_PKCS11;
# VELMOR_SIGN_TIMESTAMP_URL); without one it stays unsigned and says so.
# Prints the executable's path and size.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
mode=release port=18443 build=
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --demo) mode=demo; if [[ ${2:-} =~ ^[0-9]+$ ]]; then port=$2; shift; fi ;;
    --release) mode=release ;;
    --build) build=$2; shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 --demo [PORT] | --release [--build DIR] [-- cmake settings]" >&2; exit 2 ;;
  esac
  shift
done
build=${build:-$root/build/windows-$mode}

tools/install-deps.sh
qt_prefix=$(tools/winqt/build-windows-qt.sh | tail -1)

settings=()
if [ "$mode" = demo ]; then
  # The same demo CA and publisher key as tools/run-demo.sh, made once.
  service_dir=$root/build/demo-service
  mkdir -p "$service_dir"
  ca=$(/usr/bin/python3 tools/demo/demo-service.py --dir "$service_dir" --port "$port" \
         --package /dev/null --certs-only)
  sign_key=$service_dir/demo-publisher.pem
  [ -s "$sign_key" ] || tools/packagesign/velmor-package-sign.sh keygen "$sign_key" >/dev/null
  settings=(-DVELMOR_UPDATE_HOST="127.0.0.1:$port" -DVELMOR_EVENT_HOST="127.0.0.1:$port"
            -DVELMOR_CA_BUNDLE="$ca"
            -DVELMOR_PACKAGE_PUBKEY="$(tools/packagesign/velmor-package-sign.sh pubkey "$sign_key")")
fi

# A build folder configured against another Windows Qt starts afresh: its
# cache would go on finding that one.
grep -q "^Qt5_DIR:PATH=$qt_prefix/" "$build/CMakeCache.txt" 2>/dev/null ||
  rm -f "$build/CMakeCache.txt"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
  -DVELMOR_WINDOWS_QT_PREFIX="$qt_prefix" -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF \
  "${settings[@]}" "${extra[@]}" >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log" >&2; exit 1; }
targets=(VelmorSetup)
[ "$mode" = demo ] && targets+=(velmor-demo-package)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

exe=$build/app/VelmorSetup.exe
[ "$mode" = release ] && tools/winqt/sign-windows-exe.sh "$exe"
echo "VelmorSetup.exe: $exe ($(stat -c %s "$exe") bytes)"
[ "$mode" = demo ] && echo "demo package: $build/tools/demo/velmor-demo.zip"
exit 0
