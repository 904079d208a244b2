#!/usr/bin/env bash
# Signing of client packages for the installer (needs the openssl command).
#
#   velmor-package-sign.sh keygen KEYFILE
#       makes an Ed25519 key pair: the private key goes to KEYFILE (keep it
#       secret, off the build machines), and the public key is printed as the
#       value of the build setting VELMOR_PACKAGE_PUBKEY.
#   velmor-package-sign.sh pubkey KEYFILE
#       prints the public key of KEYFILE again (VELMOR_PACKAGE_PUBKEY).
#   velmor-package-sign.sh sign KEYFILE PACKAGE
#       prints the two members the update information must carry beside
#       "zipUrl" for PACKAGE, as JSON:
#         {"zipSha256": "<64 hex digits>", "zipSignature": "<base64>"}
#       The signature is over the 32 bytes of the package's SHA-256.
#   velmor-package-sign.sh hash PACKAGE
#       prints only the "zipSha256" value (for services without a key).
set -euo pipefail

usage() {
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

public_key() {
  # The raw key is the last 32 bytes of its DER SubjectPublicKeyInfo.
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0
  echo
}

sha256_hex() {
  openssl dgst -sha256 -r "$1" | cut -d' ' -f1
}

[ $# -ge 1 ] || usage
case "$1" in
  keygen)
    [ $# -eq 2 ] || usage
    if [ -e "$2" ]; then
      echo "velmor-package-sign: $2 exists; not overwriting a key" >&2
      exit 1
    fi
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$2")
    public_key "$2"
    ;;
  pubkey)
    [ $# -eq 2 ] || usage
    public_key "$2"
    ;;
  hash)
    [ $# -eq 2 ] || usage
    sha256_hex "$2"
    ;;
  sign)
    [ $# -eq 3 ] || usage
    key=$2; package=$3
    digest=$(mktemp)
    trap 'rm -f "$digest"' EXIT
    openssl dgst -sha256 -binary "$package" > "$digest"
    signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$digest" | base64 -w0)
    printf '{"zipSha256": "%s", "zipSignature": "%s"}\n' "$(sha256_hex "$package")" "$signature"
    ;;
  *)
    usage
    ;;
esac
