#!/usr/bin/env bash
# Signs Windows files (.exe, .dll, .msi) in place with Authenticode, SHA-256, by osslsigncode:
#
#   tools/windows/sign.sh FILE...
#
# Environment:
#   LUMENO_SIGN_PFX            the signing certificate with its private key (PKCS#12)
#   LUMENO_SIGN_PASSWORD_FILE  a file holding the PKCS#12 password (read by osslsigncode, so
#                              that the password shows in no command line)
#   LUMENO_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamp server, so that the signature
#                              stays valid after the certificate expires; none when unset
#
# Without LUMENO_SIGN_PFX and LUMENO_SIGN_PASSWORD_FILE the files stay unsigned, and the script
# says so. With only one of the two, or a file that does not sign, it fails and leaves the file
# as it was.
set -euo pipefail

fail() { echo "sign: FAIL: $*" >&2; exit 1; }

[[ $# -gt 0 ]] || { echo "usage: $0 FILE..." >&2; exit 2; }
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
    [[ -f "$file" ]] || fail "no file $file"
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
    echo "sign: signed $file"
done
