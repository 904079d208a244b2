#!/usr/bin/env bash
# CI's check of the Authenticode signing: makes a throw-away root, a
# code-signing certificate and a time-stamping service (RFC 3161,
# tools/winqt/tsa-server.py) under it, signs and time-stamps a copy of a
# Windows executable with tools/winqt/sign-windows-exe.sh (as a release
# build would, through VELMOR_SIGN_PKCS12, VELMOR_SIGN_PASSWORD and
# VELMOR_SIGN_TIMESTAMP_URL), then checks that `osslsigncode verify`
# against that root passes with a verified time-stamp, that the signed copy
# with one byte changed fails, and that the unsigned file fails; then signs
# again with the key on a software token through PKCS#11 (SoftHSM,
# VELMOR_SIGN_PKCS11) and checks that signature too. Prints the
# signed copy's path on stdout (the caller runs it under Wine); the rest
# goes to stderr.
#
#   tools/winqt/codesign-check.sh FILE.exe WORKDIR
set -euo pipefail
[ $# -eq 2 ] && [ -f "$1" ] || { echo "usage: $0 FILE.exe WORKDIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"

# The throw-away root and the code-signing certificate it issues.
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
  -subj "/CN=Velmor throw-away code-signing root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=VelmorYun (throw-away)/O=VelmorYun" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning \
  >signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
  -extfile signer.ext -out signer.pem 2>/dev/null
password=$(openssl rand -hex 12)
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile root.pem -passout "pass:$password" \
  -out signer.p12
# A time-stamping service under the same root (tools/winqt/tsa-server.py).
mkdir tsa
openssl req -newkey rsa:2048 -nodes -keyout tsa/tsa.key -out tsa.csr -subj "/CN=Velmor throw-away TSA" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=critical,timeStamping \
  >tsa.ext
openssl x509 -req -in tsa.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -extfile tsa.ext \
  -out tsa/tsa.pem 2>/dev/null
cp root.pem tsa/chain.pem
# The same key on a hardware token, as an EV certificate requires: a
# software token (SoftHSM) holds it, reached through its PKCS#11 module.
hsm_module=
for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
  [ -f "$candidate" ] && { hsm_module=$candidate; break; }
done
[ -n "$hsm_module" ] || { echo "codesign: SoftHSM is missing (Debian package softhsm2)" >&2; exit 1; }
mkdir hsm
printf 'directories.tokendir = %s/hsm\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >hsm.conf
export SOFTHSM2_CONF=$work/hsm.conf
pin=$(openssl rand -hex 6)
softhsm2-util --init-token --free --label velmor-signing --pin "$pin" --so-pin "$(openssl rand -hex 6)" >/dev/null
openssl pkcs8 -topk8 -nocrypt -in signer.key -out signer.p8
softhsm2-util --import signer.p8 --token velmor-signing --label signer --id 01 --pin "$pin" >/dev/null
cat signer.pem root.pem >signer-chain.pem
rm -f signer.key signer.p8 root.key
coproc TSA { exec /usr/bin/python3 "$root/tools/winqt/tsa-server.py" --dir "$work/tsa" --port-file "$work/tsa/port" --max-seconds 300; }
for _ in $(seq 100); do [ -s "$work/tsa/port" ] && break; sleep 0.1; done
[ -s "$work/tsa/port" ] || { echo "codesign: the time-stamping service did not start" >&2; exit 1; }

signed=$work/$(basename "$exe")
cp "$exe" "$signed"
VELMOR_SIGN_PKCS12=$work/signer.p12 VELMOR_SIGN_PASSWORD=$password \
  VELMOR_SIGN_TIMESTAMP_URL=http://127.0.0.1:$(cat "$work/tsa/port") \
  "$root/tools/winqt/sign-windows-exe.sh" "$signed" >&2

verify() {
  osslsigncode verify -CAfile "$work/root.pem" -TSA-CAfile "$work/root.pem" -ignore-cdp -in "$1" \
    >"$1.verify.log" 2>&1
}
verify "$signed" || { cat "$signed.verify.log" >&2; echo "codesign: the signed file does not verify" >&2; exit 1; }
grep -q 'Signature verification: ok' "$signed.verify.log" ||
  { cat "$signed.verify.log" >&2; echo "codesign: verify did not say ok" >&2; exit 1; }
grep -q 'Timestamp Server Signature verification: ok' "$signed.verify.log" ||
  { cat "$signed.verify.log" >&2; echo "codesign: the signature carries no verified time-stamp" >&2; exit 1; }

# One byte changed in the middle of the signed file (its code, not the
# signature) breaks the digest.
tampered=$work/tampered.exe
cp "$signed" "$tampered"
offset=$(( $(stat -c %s "$exe") / 2 ))
byte=$(od -An -tu1 -j "$offset" -N1 "$tampered" | tr -d ' ')
printf "\\$(printf '%03o' $(( (byte + 1) % 256 )))" | dd of="$tampered" bs=1 seek="$offset" conv=notrunc status=none
if verify "$tampered"; then
  cat "$tampered.verify.log" >&2; echo "codesign: a file with one byte changed still verifies" >&2; exit 1
fi
grep -qi 'mismatch\|failed' "$tampered.verify.log" ||
  { cat "$tampered.verify.log" >&2; echo "codesign: the changed file failed for another reason" >&2; exit 1; }
if verify "$exe"; then
  echo "codesign: the unsigned file verifies" >&2; exit 1
fi

# Signed with the key on the token (VELMOR_SIGN_PKCS11), not time-stamped.
token_signed=$work/token-$(basename "$exe")
cp "$exe" "$token_signed"
VELMOR_SIGN_PKCS11="pkcs11:token=velmor-signing;object=signer;type=private" \
  VELMOR_SIGN_PKCS11_MODULE=$hsm_module VELMOR_SIGN_CERTS=$work/signer-chain.pem VELMOR_SIGN_PASSWORD=$pin \
  "$root/tools/winqt/sign-windows-exe.sh" "$token_signed" >&2
# The PIN reaches the token: a wrong one signs nothing.
cp "$exe" "$work/wrong-pin.exe"
if VELMOR_SIGN_PKCS11="pkcs11:token=velmor-signing;object=signer;type=private" \
  VELMOR_SIGN_PKCS11_MODULE=$hsm_module VELMOR_SIGN_CERTS=$work/signer-chain.pem VELMOR_SIGN_PASSWORD=0000 \
  "$root/tools/winqt/sign-windows-exe.sh" "$work/wrong-pin.exe" >/dev/null 2>&1; then
  echo "codesign: signing through PKCS#11 with a wrong PIN succeeded" >&2; exit 1
fi
verify "$token_signed" && grep -q 'Signature verification: ok' "$token_signed.verify.log" ||
  { cat "$token_signed.verify.log" >&2; echo "codesign: the file signed through PKCS#11 does not verify" >&2; exit 1; }
echo "codesign: signed (PKCS#12 and PKCS#11 token), verified against the throw-away root; one byte changed and unsigned both fail" >&2
echo "$signed"
