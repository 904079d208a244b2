#!/usr/bin/env bash
# The whole installer for Windows: builds the Windows Qt into the machine
# cache when it is missing (tools/winqt/build-windows-qt.sh), cross-builds
# VelmorSetup.exe with the demo service's hosts, CA and publisher key, the
# Windows demo package and the Qt suites, runs the suites under wine64 and
# then the end-to-end runs of VelmorSetup.exe under Wine and Xvfb
# (tests/e2e/e2e-wine.sh).
# Usage: tools/wine/run-wine-qt-tests.sh [build folder]   (default build/wine-qt)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(realpath -m "${1:-$root/build/wine-qt}")
jobs=${VELMOR_WINE_JOBS:-$(nproc)}
toolchain=$root/cmake/toolchain-mingw-w64-x86_64.cmake
port=${VELMOR_WINE_DEMO_PORT:-18443}
mkdir -p "$build"

t=$SECONDS
qt_prefix=$(tools/winqt/build-windows-qt.sh | tail -1)
echo "wine-qt: Windows Qt $qt_prefix ($((SECONDS - t)) s)"

# GoogleTest for the target (the Qt suites' shared helpers link it).
gtest_prefix=$build/googletest-install
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >"$build/googletest.log"
  cmake --build "$build/googletest" -j "$jobs" >>"$build/googletest.log"
  cmake --install "$build/googletest" >>"$build/googletest.log"
fi

# The demo CA and publisher key compiled into this build (made once here).
service_dir=$build/demo-service
mkdir -p "$service_dir"
ca=$(/usr/bin/python3 tools/demo/demo-service.py --dir "$service_dir" --port "$port" \
       --package /dev/null --certs-only)
sign_key=$service_dir/demo-publisher.pem
[ -s "$sign_key" ] || tools/packagesign/velmor-package-sign.sh keygen "$sign_key" >/dev/null
pubkey=$(tools/packagesign/velmor-package-sign.sh pubkey "$sign_key")

t=$SECONDS
echo "wine-qt: cross-building the installer and its suites"
# A build folder configured against another Windows Qt starts afresh: its
# cache would go on finding that one.
grep -q "^Qt5_DIR:PATH=$qt_prefix/" "$build/velmor/CMakeCache.txt" 2>/dev/null ||
  rm -f "$build/velmor/CMakeCache.txt"
cmake -S "$root" -B "$build/velmor" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DVELMOR_WINDOWS_QT_PREFIX="$qt_prefix" -DCMAKE_BUILD_TYPE=Release \
      -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" \
      -DVELMOR_UPDATE_HOST="127.0.0.1:$port" -DVELMOR_EVENT_HOST="127.0.0.1:$port" \
      -DVELMOR_CA_BUNDLE="$ca" -DVELMOR_PACKAGE_PUBKEY="$pubkey" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tools/wine/wine-run.sh" >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build/velmor" -j "$jobs"
exe=$build/velmor/app/VelmorSetup.exe
echo "wine-qt: built in $((SECONDS - t)) s; VelmorSetup.exe $(stat -c %s "$exe") bytes"

# Only system DLLs: anything else would have to ship beside the installer.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "wine-qt: VelmorSetup.exe imports: $(echo $imports)"
for dll in $imports; do
  case $dll in
    api-ms-win-*|advapi32.dll|comdlg32.dll|crypt32.dll|dwmapi.dll|gdi32.dll|imm32.dll|kernel32.dll|\
    msvcrt.dll|netapi32.dll|ole32.dll|oleaut32.dll|shell32.dll|shlwapi.dll|user32.dll|userenv.dll|\
    uxtheme.dll|version.dll|winmm.dll|ws2_32.dll|wtsapi32.dll|iphlpapi.dll|dnsapi.dll|bcrypt.dll|\
    mpr.dll|setupapi.dll|dbghelp.dll|comctl32.dll|winspool.drv|d3d9.dll|dxgi.dll|secur32.dll|\
    rpcrt4.dll|ntdll.dll) ;;
    *) echo "wine-qt: VelmorSetup.exe needs $dll, which is not a system DLL" >&2; exit 1 ;;
  esac
done

# Signed as a release is (a throw-away certificate made here), checked
# against its root; the end-to-end runs below run the signed file.
signed=$(tools/winqt/codesign-check.sh "$exe" "$build/codesign")
echo "wine-qt: signed copy $signed"

# shellcheck source=tools/wine/test-prefix.sh
source "$root/tools/wine/test-prefix.sh"
velmor_wine_prefix_up "$build"

# The window suites draw on the offscreen platform, which reads its fonts
# from one folder (a Windows machine has its own): Latin and Chinese.
fonts=$build/fonts
mkdir -p "$fonts"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf \
  /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/"
chmod -R a+rX "$fonts"
export QT_QPA_FONTDIR="Z:$(realpath "$fonts")"

t=$SECONDS
echo "wine-qt: running the suites"
# Suites that do not pass under Wine yet are named in README ("Under Wine").
not_yet='^ui\.highdpi\.[0-9]+$'
ctest --test-dir "$build/velmor" --output-on-failure -j "$jobs" --timeout 600 -E "$not_yet" \
  --output-junit "$build/velmor/ctest-junit.xml"
# As root (CI) every test can run: a skipped one is a failure.
if [ "$(id -u)" -eq 0 ]; then
  python3 "$root/tools/check-no-skips.py" "$build/velmor/ctest-junit.xml"
fi
echo "wine-qt: suites passed in $((SECONDS - t)) s"

t=$SECONDS
shots=${VELMOR_WINE_SHOTS:-$build/shots}
mkdir -p "$shots"
bash tests/e2e/e2e-wine.sh "$signed" "$build/velmor/tools/demo/velmor-demo.zip" "$port" \
  "$service_dir" "$sign_key" "$build/velmor/tests/e2e/velmor-crashinject.exe" "$shots"
echo "wine-qt: end-to-end runs passed in $((SECONDS - t)) s (screenshots in $shots)"
