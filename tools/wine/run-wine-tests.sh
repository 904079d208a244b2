#!/usr/bin/env bash
# Cross-builds the Qt-free parts for 64-bit Windows with MinGW-w64 (zip
# reader, Win32 platform layer, crash filter, velmor-unzip and their
# GoogleTest suites, GoogleTest itself built from Debian's source package),
# makes a fresh Wine prefix and runs the suites under wine64.
# Usage: tools/wine/run-wine-tests.sh [build folder]   (default build/wine)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(realpath -m "${1:-$root/build/wine}")
jobs=${VELMOR_WINE_JOBS:-$(nproc)}
toolchain=$root/cmake/toolchain-mingw-w64-x86_64.cmake
mkdir -p "$build"

# GoogleTest for the target, once per build folder.
gtest_prefix=$build/googletest-install
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "wine: building GoogleTest from /usr/src/googletest"
  cmake -S /usr/src/googletest -B "$build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >"$build/googletest.log"
  cmake --build "$build/googletest" -j "$jobs" >>"$build/googletest.log"
  cmake --install "$build/googletest" >>"$build/googletest.log"
fi

echo "wine: cross-building the Qt-free parts"
cmake -S "$root" -B "$build/velmor" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_WITH_QT=OFF \
      -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tools/wine/wine-run.sh" >"$build/configure.log"
cmake --build "$build/velmor" -j "$jobs"

# shellcheck source=tools/wine/test-prefix.sh
source "$root/tools/wine/test-prefix.sh"
velmor_wine_prefix_up "$build"

echo "wine: running the suites"
ctest --test-dir "$build/velmor" --output-on-failure -j "$jobs" --timeout 300 \
  --output-junit "$build/velmor/ctest-junit.xml"
# As root (CI) every test can run: a skipped one is a failure.
if [ "$(id -u)" -eq 0 ]; then
  python3 "$root/tools/check-no-skips.py" "$build/velmor/ctest-junit.xml"
fi
