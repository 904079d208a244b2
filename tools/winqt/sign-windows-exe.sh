#!/usr/bin/env bash
# Signs a Windows executable with Authenticode (osslsigncode), in place:
# the signed file is written beside it and renamed over it only once the
# signature is made. The key comes from the environment, never from the
# repository:
#
#   VELMOR_SIGN_PKCS12         a PKCS#12 file with the key, its certificate and chain
#   VELMOR_SIGN_PASSWORD       its password (or the token's PIN); read by osslsigncode
#                              from a pipe, never put on a command line
#   VELMOR_SIGN_PKCS11         instead: the key on a hardware token, as a PKCS#11 URI
#   VELMOR_SIGN_PKCS11_MODULE  the token's PKCS#11 module (.so)
#   VELMOR_SIGN_CERTS          with PKCS#11: PEM file of the certificate and chain
#                              (default: the certificate on the token, same URI)
#   VELMOR_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service (recommended: the
#                              signature then stays valid after the certificate expires)
#
# Without a key the file stays unsigned and the script says so (exit 0).
#
#   tools/winqt/sign-windows-exe.sh FILE.exe
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 FILE.exe" >&2; exit 2; }
exe=$1

if [ -z "${VELMOR_SIGN_PKCS12:-}" ] && [ -z "${VELMOR_SIGN_PKCS11:-}" ]; then
  echo "sign: $exe stays UNSIGNED (no VELMOR_SIGN_PKCS12 or VELMOR_SIGN_PKCS11 given;" \
       "Windows will warn of an unknown publisher)"
  exit 0
fi
command -v osslsigncode >/dev/null || { echo "sign: osslsigncode is missing (Debian package osslsigncode)" >&2; exit 1; }

key=()
if [ -n "${VELMOR_SIGN_PKCS12:-}" ]; then
  [ -r "$VELMOR_SIGN_PKCS12" ] || { echo "sign: cannot read VELMOR_SIGN_PKCS12 ($VELMOR_SIGN_PKCS12)" >&2; exit 1; }
  key=(-pkcs12 "$VELMOR_SIGN_PKCS12")
else
  [ -n "${VELMOR_SIGN_PKCS11_MODULE:-}" ] || { echo "sign: VELMOR_SIGN_PKCS11 needs VELMOR_SIGN_PKCS11_MODULE" >&2; exit 1; }
  key=(-pkcs11module "$VELMOR_SIGN_PKCS11_MODULE" -key "$VELMOR_SIGN_PKCS11")
  if [ -n "${VELMOR_SIGN_CERTS:-}" ]; then
    key+=(-certs "$VELMOR_SIGN_CERTS")
  else
    key+=(-pkcs11cert "$(sed 's/type=private/type=cert/' <<<"$VELMOR_SIGN_PKCS11")")
  fi
fi
timestamp=()
if [ -n "${VELMOR_SIGN_TIMESTAMP_URL:-}" ]; then
  timestamp=(-ts "$VELMOR_SIGN_TIMESTAMP_URL")
else
  echo "sign: no VELMOR_SIGN_TIMESTAMP_URL: the signature is not time-stamped and ends with the certificate"
fi

out=$(mktemp "$exe.signing.XXXXXX")
log=$out.log
trap 'rm -f "$out" "$log"' EXIT
# osslsigncode will not write over an existing file.
rm -f "$out"
password=()
[ -z "${VELMOR_SIGN_PASSWORD:-}" ] || password=(-readpass -)
printf '%s' "${VELMOR_SIGN_PASSWORD:-}" |
  osslsigncode sign "${key[@]}" "${password[@]}" -h sha256 \
    -n "Velmor云电脑 安装程序" "${timestamp[@]}" -in "$exe" -out "$out" >"$log" 2>&1 || {
  cat "$log" >&2; echo "sign: signing $exe failed" >&2; exit 1; }
chmod --reference="$exe" "$out"
mv -f "$out" "$exe"
echo "sign: $exe signed ($(stat -c %s "$exe") bytes${timestamp:+, time-stamped})"
