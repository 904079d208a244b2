#!/usr/bin/env bash
# Fetches one Debian source package (the .dsc and its tarballs, not yet
# unpacked) into a folder, or makes sure apt knows the source archives.
#
#   fetch-debian-source.sh --ensure-deb-src
#   fetch-debian-source.sh PACKAGE VERSION FOLDER
#
# --ensure-deb-src adds a deb-src entry for every configured deb822 source
# (same archive, suites and keys) when apt has none, then updates the lists.
set -euo pipefail

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

if [ "${1:-}" = --ensure-deb-src ]; then
  list=/etc/apt/sources.list.d/velmor-deb-src.sources
  if ! apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep -q '^Version:'; then
    if [ ! -f "$list" ]; then
      tmp=$(mktemp)
      for f in /etc/apt/sources.list.d/*.sources; do
        [ "$f" != "$list" ] || continue
        # Only the Debian archives: other vendors' entries need not carry sources.
        awk 'BEGIN{RS=""; ORS="\n\n"} /URIs:[^\n]*debian\.org/ {
               sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
      done
      [ -s "$tmp" ] || { echo "fetch-debian-source: no Debian deb822 source to mirror" >&2; exit 1; }
      $SUDO install -m 0644 "$tmp" "$list"
      rm -f "$tmp"
    fi
    $SUDO apt-get update -qq
  fi
  command -v dpkg-source >/dev/null || {
    echo "fetch-debian-source: dpkg-dev is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
  exit 0
fi

package=$1 version=$2 folder=$3
mkdir -p "$folder"
# apt checks every file against the signed Sources index; a file already
# there with the right digest is not downloaded again.
(cd "$folder" && apt-get source --download-only -qq "$package=$version" >/dev/null 2>&1) || {
  echo "fetch-debian-source: $package $version is not downloadable" >&2
  exit 1
}
echo "fetch-debian-source: $package $version"
