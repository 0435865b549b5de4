#!/usr/bin/env bash
# Signs Windows files (.exe, .dll, .msi) in place with Authenticode, SHA-256, by osslsigncode:
#
#   tools/windows/sign.sh FILE...
#   tools/windows/sign.sh --prepare FILE...
#
# Environment:
#   LUMENO_SIGN_PFX            the signing certificate with its private key (PKCS#12)
#   LUMENO_SIGN_PASSWORD_FILE  a file holding the PKCS#12 password (read by osslsigncode, so
#                              that the password shows in no command line)
#   LUMENO_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamp server; each signature then
#                              carries its time stamp and stays valid after the certificate
#                              expires. None when unset
#
# Without LUMENO_SIGN_PFX and LUMENO_SIGN_PASSWORD_FILE the files stay unsigned, and the script
# says so. With only one of the two, or a file that does not sign, it fails and leaves the file
# as it was.
#
# --prepare lays each file out as `osslsigncode remove-signature` leaves it: a program or DLL
# padded to a multiple of 8 bytes with its PE checksum set, an installer written in
# osslsigncode's layout of the compound file. It does so by signing with a throwaway
# certificate made here and removing that signature again. A prepared file that is then signed
# gives back exactly the prepared bytes when its signature is removed, so a signed release can
# be compared with an unsigned rebuild. Preparing a prepared file changes nothing.
set -euo pipefail

fail() { echo "sign: FAIL: $*" >&2; exit 1; }
usage() { echo "usage: $0 [--prepare] FILE..." >&2; exit 2; }

prepare=0
[[ "${1:-}" == --prepare ]] && { prepare=1; shift; }
[[ $# -gt 0 ]] || usage
for file in "$@"; do
    [[ -f "$file" ]] || fail "no file $file"
done

if [[ $prepare -eq 1 ]]; then
    for tool in osslsigncode openssl; do
        command -v "$tool" >/dev/null || fail "$tool missing (tools/deps.sh windows)"
    done
    scratch=$(mktemp -d)
    trap 'rm -rf "${scratch:?}"' EXIT
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Lumeno layout only" \
        -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null ||
        fail "openssl made no throwaway certificate"
    for file in "$@"; do
        if ! osslsigncode sign -certs "$scratch/cert.pem" -key "$scratch/key.pem" -h sha256 \
                -in "$file" -out "$scratch/signed" >"$scratch/log" 2>&1 ||
           ! osslsigncode remove-signature -in "$scratch/signed" -out "$scratch/laid-out" \
                >>"$scratch/log" 2>&1; then
            cat "$scratch/log" >&2
            fail "could not prepare $file for signing"
        fi
        mv -f "$scratch/laid-out" "$file"
        rm -f "$scratch/signed"
    done
    exit 0
fi

pfx=${LUMENO_SIGN_PFX:-}
password_file=${LUMENO_SIGN_PASSWORD_FILE:-}
if [[ -z "$pfx" && -z "$password_file" ]]; then
    echo "sign: no LUMENO_SIGN_PFX and LUMENO_SIGN_PASSWORD_FILE: $# file(s) left unsigned"
    exit 0
fi
[[ -n "$pfx" && -n "$password_file" ]] ||
    fail "LUMENO_SIGN_PFX and LUMENO_SIGN_PASSWORD_FILE go together: set both or neither"
[[ -r "$pfx" ]] || fail "cannot read the certificate $pfx"
[[ -r "$password_file" ]] || fail "cannot read the password file $password_file"
command -v osslsigncode >/dev/null || fail "osslsigncode missing (tools/deps.sh windows)"

timestamp=()
[[ -n "${LUMENO_SIGN_TIMESTAMP_URL:-}" ]] && timestamp=(-ts "$LUMENO_SIGN_TIMESTAMP_URL")

for file in "$@"; do
    signed="$file.signed"
    rm -f "$signed"
    if ! osslsigncode sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 \
            -n "Lumeno Opener HTTP" "${timestamp[@]}" -in "$file" -out "$signed" >"$file.sign.log" 2>&1; then
        cat "$file.sign.log" >&2
        rm -f "$signed" "$file.sign.log"
        fail "could not sign $file"
    fi
    rm -f "$file.sign.log"
    mv -f "$signed" "$file"
    echo "sign: signed $file${timestamp:+, time-stamped}"
done
