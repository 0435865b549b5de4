#!/usr/bin/env bash
# Checks the Authenticode signing of the Windows release files with a throwaway certificate:
#
#   tools/windows/check-sign.sh CROSS_BUILD_DIR
#
# Makes a certificate authority and a code-signing certificate issued by it with openssl (in
# CROSS_BUILD_DIR/check-sign, valid for a day), runs tools/windows/package.sh with them in
# LUMENO_SIGN_PFX and LUMENO_SIGN_PASSWORD_FILE, and checks with `osslsigncode verify`:
#   - both programs in the zip and the MSI verify against that authority;
#   - the same files do not verify against another authority, nor does an unsigned file;
#   - sign.sh with no certificate set leaves a file as it was, and with only one of the two
#     settings it fails.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 CROSS_BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"

fail() { echo "check-sign: FAIL: $*" >&2; exit 1; }
log() { echo "check-sign: $*"; }
for tool in openssl osslsigncode unzip; do
    command -v "$tool" >/dev/null || fail "$tool missing (tools/deps.sh windows)"
done

work="${build:?}/check-sign"
rm -rf "$work"
mkdir -p "$work/pki" "$work/out"
pki="$work/pki"

# An authority of its own for each run, and a second one that signed nothing here.
make_ca() { # name
    openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=Lumeno test authority $1" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$pki/$1.key" -out "$pki/$1.pem" 2>/dev/null
}
make_ca ca
make_ca other
openssl req -newkey rsa:3072 -nodes -subj "/CN=Lumeno Opener HTTP test signer" \
    -keyout "$pki/signer.key" -out "$pki/signer.csr" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=codeSigning >"$pki/signer.ext"
openssl x509 -req -in "$pki/signer.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
    -days 1 -extfile "$pki/signer.ext" -out "$pki/signer.pem" 2>/dev/null
printf 'throwaway-%s\n' "$RANDOM$RANDOM" >"$pki/password"
openssl pkcs12 -export -inkey "$pki/signer.key" -in "$pki/signer.pem" -certfile "$pki/ca.pem" \
    -passout "file:$pki/password" -out "$pki/signer.p12"
[[ -s "$pki/signer.p12" ]] || fail "openssl made no PKCS#12 file"

LUMENO_SIGN_PFX="$pki/signer.p12" LUMENO_SIGN_PASSWORD_FILE="$pki/password" \
    "$here/package.sh" "$build" "$work/out" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "package.sh with a certificate failed"; }
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
name="Lumeno_Opener_HTTP-$version-windows-x86_64"
[[ $(grep -c '^sign: signed' "$work/package.log") -eq 3 ]] ||
    { cat "$work/package.log" >&2; fail "package.sh did not sign the two programs and the MSI"; }
unzip -q "$work/out/$name.zip" -d "$work/unpacked"

verifies() { # file authority
    osslsigncode verify -CAfile "$pki/$2.pem" -in "$1" >"$work/verify.log" 2>&1 &&
        grep -q 'Signature verification: ok' "$work/verify.log"
}
signed=("$work/unpacked/$name/Lumeno_Opener_HTTP.exe" "$work/unpacked/$name/lumeno-controller-sim.exe"
        "$work/out/$name.msi")
for file in "${signed[@]}"; do
    verifies "$file" ca || { cat "$work/verify.log" >&2; fail "$(basename "$file") does not verify against its authority"; }
    verifies "$file" other && fail "$(basename "$file") verifies against an authority that did not sign it"
done
unsigned="$work/unpacked/$name/Qt6Core.dll"
verifies "$unsigned" ca && fail "an unsigned file verifies"
log "the programs and the MSI verify against the signing authority, not against another; unsigned files fail"

# No certificate: nothing changes. Half the settings: an error, the file as it was.
cp "$unsigned" "$work/unsigned.dll"
env -u LUMENO_SIGN_PFX -u LUMENO_SIGN_PASSWORD_FILE "$here/sign.sh" "$work/unsigned.dll" >/dev/null
cmp -s "$unsigned" "$work/unsigned.dll" || fail "sign.sh without a certificate changed the file"
if env -u LUMENO_SIGN_PASSWORD_FILE LUMENO_SIGN_PFX="$pki/signer.p12" "$here/sign.sh" "$work/unsigned.dll" 2>/dev/null; then
    fail "sign.sh with a certificate but no password file did not fail"
fi
cmp -s "$unsigned" "$work/unsigned.dll" || fail "a failed sign.sh changed the file"
log "without a certificate the files stay unsigned; half the settings fail"
