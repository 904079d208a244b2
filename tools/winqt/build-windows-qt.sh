#!/usr/bin/env bash
# Builds the Windows Qt that VelmorSetup.exe links: static OpenSSL 3.0 and
# static qtbase 5.15 for x86_64-w64-mingw32, from Debian's own source packages, into a machine-level
# cache outside the clone. A second run finds the cache and costs nothing.
#
#   tools/winqt/build-windows-qt.sh            build if missing, print the prefix
#   tools/winqt/build-windows-qt.sh --prefix   print the prefix of a complete
#                                              cache, or fail (builds nothing)
#
# VELMOR_WINQT_CACHE   the cache folder (default /var/cache/velmor-winqt)
# VELMOR_WINQT_JOBS    parallel jobs (default: the processor count)
#
# The cache key is the source versions and the configure options, so a
# change to either builds a new prefix beside the old one. The last line of
# the output is the prefix; it holds qt/ (the Qt install, bin/qmake and
# lib/cmake/Qt5*) and openssl/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${VELMOR_WINQT_CACHE:-/var/cache/velmor-winqt}
jobs=${VELMOR_WINQT_JOBS:-$(nproc)}
mode=${1:-build}

# Debian's qtbase carries the patches that build it against OpenSSL 3.
qt_version=5.15.8+dfsg-11+deb12u3
# The newest OpenSSL security update's source is not always downloadable
# while its binary is; these are tried in order.
openssl_versions=(3.0.20-1~deb12u2 3.0.17-1~deb12u2)

triplet=x86_64-w64-mingw32

# The installer runs elevated: OpenSSL must never read a configuration file,
# a certificate or a module from a folder a user can create. Its folders are
# compiled in from the install prefix, and a Linux path such as /var/cache/...
# becomes C:\var\cache\... on Windows, which any user may create. So no
# configuration is loaded automatically, nothing is loaded as a module, and
# the compiled-in prefix is a folder under C:\Windows that only
# administrators can make; the files are staged with DESTDIR instead.
openssl_windows_prefix=/Windows/System32/velmor-no-openssl
# The installer speaks TLS 1.2/1.3 with the usual suites and curves, hashes
# with SHA-2 and checks Ed25519: what the library's provider tables would
# otherwise pull in for other protocols and national or legacy algorithms
# is left out, and every function gets its own section so that the
# executable's linker can drop what nothing calls.
# Errors name no source files (no-filenames).
openssl_options=(mingw64 no-shared no-tests no-autoload-config no-module no-dso
                 no-legacy no-comp no-ssl3 no-weak-ssl-ciphers no-dtls no-srp no-srtp
                 no-gost no-idea no-seed no-aria no-camellia no-sm2 no-sm3 no-sm4
                 no-whirlpool no-mdc2 no-rmd160 no-siphash no-scrypt
                 no-ct no-cms no-ts no-capieng no-padlockeng no-afalgeng
                 no-des no-rc2 no-rc4 no-bf no-cast no-md4 no-blake2 no-ec2m no-ocb no-siv
                 no-multiblock no-rfc3779 no-cmp no-ocsp no-engine
                 no-filenames
                 -Os -ffunction-sections -fdata-sections
                 --prefix=$openssl_windows_prefix --libdir=lib
                 --cross-compile-prefix=$triplet-)
qt_options=(-opensource -confirm-license
            -xplatform win32-g++ -device-option CROSS_COMPILE=$triplet-
            -static -static-runtime -release -optimize-size -strip
            -openssl-linked
            -no-opengl -no-direct2d -no-dbus -no-icu
            -no-feature-sql -no-feature-xml -no-feature-concurrent
            -no-feature-printer -no-feature-vulkan -no-feature-tabletevent
            -gc-binaries
            -no-feature-dtls -no-feature-ftp -no-feature-bearermanagement
            -no-feature-sessionmanager -no-feature-textodfwriter
            -no-feature-calendarwidget -no-feature-colordialog -no-feature-fontdialog
            -no-feature-mdiarea -no-feature-lcdnumber -no-feature-dial
            -no-feature-undocommand -no-feature-undostack -no-feature-undoview
            -no-feature-wizard
            # Nothing of the installer reads MIME types (QIcon would ask the
            # database for a suffix only to pick an icon engine plugin, and
            # there is none), other calendars, time zones, Markdown, XML or
            # the public-suffix list (cookies), or text in legacy CJK
            # encodings (UTF-8 and UTF-16 only; the system's code page goes
            # through the Windows codec). The graphics view and the status
            # bar are only reached through QWidget's and the styles' own
            # hooks for them. The main window and the menu bar stay: the
            # Vista style and QMenu use their types without a guard. (The
            # Markdown reader switch alone leaves md4c in: -no-libmd4c below.)
            -no-feature-mimetype -no-feature-big_codecs -no-feature-codecs
            -no-feature-timezone -no-feature-hijricalendar -no-feature-jalalicalendar
            -no-feature-statemachine -no-feature-topleveldomain -no-feature-xmlstream
            -no-feature-textmarkdownreader -no-feature-textmarkdownwriter
            -no-feature-graphicsview
            -no-feature-statusbar -no-feature-textbrowser -no-feature-errormessage
            -no-feature-movie -no-feature-scroller -no-feature-ocsp
            # SHA-3 in its small form (nothing of ours uses it; the fast one
            # is seven unrolled copies, 125 KB). Fusion: on Windows the
            # installer draws with the Vista style.
            -no-feature-sha3-fast -no-feature-style-fusion
            # Nor QPicture, touch gestures or the Markdown reader (md4c);
            # text is shaped by the toolkit's built-in shaper rather than
            # HarfBuzz-NG (220 KB). (XPM stays: the Windows plugin makes its
            # drag cursors from XPM data without a guard.)
            -no-feature-picture -no-feature-gestures -no-libmd4c
            # The window is labels, buttons, a check box, a line edit and
            # message boxes; Browse asks the platform for its own folder
            # dialog. So none of the toolkit's own file dialog, item views,
            # combo boxes, completers, text editors, spin boxes or tabs
            # (the Vista and style sheet styles are patched to build
            # without them).
            -no-feature-filedialog -no-feature-filesystemmodel -no-feature-completer
            -no-feature-combobox -no-feature-fontcombobox -no-feature-itemviews
            -no-feature-standarditemmodel -no-feature-tabwidget -no-feature-tabbar
            -no-feature-textedit -no-feature-spinbox -no-feature-inputdialog
            -no-feature-progressdialog -no-feature-splitter -no-feature-dockwidget
            -no-feature-toolbar -no-feature-toolbox -no-feature-keysequenceedit
            -no-feature-commandlinkbutton -no-feature-splashscreen -no-feature-whatsthis
            # Drawing and image conversion in SSE2 only: the extra copies of
            # the blending and scaling code for SSSE3, SSE4 and AVX2 buy
            # nothing for one small window.
            -no-sse3 -no-ssse3 -no-sse4.1 -no-sse4.2 -no-avx -no-avx2 -no-avx512 -no-f16c
            # No regular expressions (PCRE2 and its Unicode tables, -no-pcre
            # below): the toolkit's text document links them for its find
            # function alone, and ours match by hand. No graphics effects.
            -no-feature-regularexpression -no-feature-graphicseffect
            # FreeType: without it the offscreen platform plugin, on which the
            # window suites run under Wine, is not built at all.
            -qt-zlib -qt-libpng -no-libjpeg -no-gif -no-feature-ico -no-pcre -no-harfbuzz
            -qt-freetype
            -nomake examples -nomake tests)

# Our own patches to Debian's qtbase and OpenSSL
# (tools/winqt/patches/{qtbase,openssl}-*.patch, applied in name order) and
# the locale table trimming; they are part of the cache key.
qt_patches=("$here"/patches/qtbase-*.patch)
openssl_patches=("$here"/patches/openssl-*.patch)

options_digest=$( { printf '%s\n' "$qt_version" \
                   "${openssl_options[@]}" "${qt_options[@]}";
                   cat "${qt_patches[@]}" "${openssl_patches[@]}" "$here/trim-locale-data.py"; } |
                 sha256sum | cut -c1-12)

prefix_for() { echo "$cache/qt-${qt_version%%+*}-openssl-${1%%-*}-$options_digest"; }

complete_prefix() {
  local v p
  for v in "${openssl_versions[@]}"; do
    p=$(prefix_for "$v")
    if [ -f "$p/.complete" ]; then echo "$p"; return 0; fi
  done
  return 1
}

if p=$(complete_prefix); then
  echo "winqt: cached"
  echo "$p"
  exit 0
fi
if [ "$mode" = --prefix ]; then
  echo "winqt: no complete Windows Qt in $cache (run tools/winqt/build-windows-qt.sh)" >&2
  exit 1
fi

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
# Another run may have finished it while we waited for the lock.
if p=$(complete_prefix); then
  echo "winqt: cached"
  echo "$p"
  exit 0
fi

t_start=$SECONDS
declare -a timings=()
phase_done() { timings+=("$(printf '%-28s %5d s' "$1" $((SECONDS - $2)))"); }

# --- sources --------------------------------------------------------------
t=$SECONDS
"$here/fetch-debian-source.sh" --ensure-deb-src
downloads=$cache/downloads
mkdir -p "$downloads"
openssl_version=
for v in "${openssl_versions[@]}"; do
  if "$here/fetch-debian-source.sh" openssl "$v" "$downloads"; then
    openssl_version=$v; break
  fi
done
[ -n "$openssl_version" ] || { echo "winqt: no OpenSSL source could be fetched" >&2; exit 1; }
"$here/fetch-debian-source.sh" qtbase-opensource-src "$qt_version" "$downloads"
phase_done "fetch sources" "$t"

prefix=$(prefix_for "$openssl_version")
work=$cache/work-$options_digest
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"

# Qt's mkspec calls $triplet-gcc/g++; make sure those are the posix-thread
# flavour whatever the system's alternatives say.
toolbin=$work/toolbin
mkdir -p "$toolbin"
for tool in gcc g++; do
  ln -s "$(command -v $triplet-$tool-posix)" "$toolbin/$triplet-$tool"
done
export PATH=$toolbin:$PATH

unpack() { # package version -> source folder
  local dsc
  dsc=$(ls "$downloads/$1_${2#*:}.dsc")
  (cd "$work" && dpkg-source --no-check -x "$dsc" "$work/$1" >/dev/null)
  echo "$work/$1"
}

# --- OpenSSL --------------------------------------------------------------
t=$SECONDS
src=$(unpack openssl "$openssl_version")
for p in "${openssl_patches[@]}"; do
  patch -d "$src" -p1 --forward --quiet <"$p" || { echo "winqt: $p does not apply" >&2; exit 1; }
done
(cd "$src" && ./Configure "${openssl_options[@]}" >"$work/openssl-configure.log" 2>&1 \
   && make -j"$jobs" build_libs >"$work/openssl-build.log" 2>&1 \
   && make install_dev DESTDIR="$work/openssl-stage" >"$work/openssl-install.log" 2>&1) || {
  tail -n 40 "$work"/openssl-*.log >&2; exit 1; }
mv "$work/openssl-stage$openssl_windows_prefix" "$prefix/openssl"
phase_done "OpenSSL $openssl_version" "$t"

# --- qtbase ---------------------------------------------------------------
t=$SECONDS
src=$(unpack qtbase-opensource-src "$qt_version")
for p in "${qt_patches[@]}"; do
  patch -d "$src" -p1 --forward --quiet <"$p" || { echo "winqt: $p does not apply" >&2; exit 1; }
done
# Locale tables of C, Chinese and English only (about 250 KB less).
python3 "$here/trim-locale-data.py" "$src"
build=$work/qtbase-build
mkdir -p "$build"
(cd "$build" && OPENSSL_LIBS="-L$prefix/openssl/lib -lssl -lcrypto -lws2_32 -lgdi32 -lcrypt32 -luser32 -ladvapi32" \
   "$src/configure" "${qt_options[@]}" -prefix "$prefix/qt" \
   -I "$prefix/openssl/include" -L "$prefix/openssl/lib" >"$work/qtbase-configure.log" 2>&1) || {
  tail -n 60 "$work/qtbase-configure.log" >&2; exit 1; }
phase_done "qtbase configure" "$t"
t=$SECONDS
# The top-level make also enters tests/ through qmake_all; build src only.
(cd "$build" && make -j"$jobs" sub-src >"$work/qtbase-build.log" 2>&1 \
   && make -j"$jobs" install >"$work/qtbase-install.log" 2>&1) || {
  tail -n 60 "$work/qtbase-build.log" "$work/qtbase-install.log" >&2; exit 1; }
phase_done "qtbase build and install" "$t"

cp "$work"/*.log "$prefix/" 2>/dev/null || true
{
  echo "qtbase $qt_version"
  echo "openssl $openssl_version"
  echo "options ${qt_options[*]}"
  echo "patches ${qt_patches[*]##*/} ${openssl_patches[*]##*/}"
} >"$prefix/VERSIONS"
touch "$prefix/.complete"
rm -rf "$work"

echo "winqt: where the time went"
printf '  %s\n' "${timings[@]}"
printf '  %-28s %5d s\n' "total" $((SECONDS - t_start))
du -sh "$prefix" | sed 's/^/winqt: size /'
echo "$prefix"
