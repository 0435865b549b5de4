#!/usr/bin/env bash
# Checks the Authenticode signing of the Windows release files with a throwaway certificate
# and a time-stamping authority of its own, on loopback:
#
#   tools/windows/check-sign.sh CROSS_BUILD_DIR [UNSIGNED_DIR]
#
# Makes a certificate authority, a code-signing certificate and a time-stamping certificate
# issued by it with openssl (in CROSS_BUILD_DIR/check-sign, valid for a day), and starts a
# time-stamping authority on 127.0.0.1: a small HTTP responder that answers each RFC 3161
# request with `openssl ts -reply`. Runs tools/windows/package.sh once without a certificate
# (the unsigned rebuild; UNSIGNED_DIR, when given, already holds its files from the same
# build, as tools/windows/check-zip.sh leaves them) and once with them in LUMENO_SIGN_PFX,
# LUMENO_SIGN_PASSWORD_FILE and LUMENO_SIGN_TIMESTAMP_URL, and checks with osslsigncode:
#   - every program and DLL of the zip and of the MSI, and the MSI itself, verify against that
#     authority and carry a time stamp that verifies; none verifies against another authority,
#     and an unsigned file does not verify;
#   - removing the signature from each gives the bytes of the unsigned rebuild exactly (the
#     MSI: the bytes package.sh had before it signed it), and NAME.unsigned.sha256 holds the
#     unsigned rebuild's zip, MSI and programs and DLLs;
#   - sign.sh with no certificate set leaves a file as it was, and with only one of the two
#     settings it fails.
set -euo pipefail
[[ $# -eq 1 || $# -eq 2 ]] || { echo "usage: $0 CROSS_BUILD_DIR [UNSIGNED_DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
given_unsigned=${2:+$(cd "$2" && pwd)}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"

fail() { echo "check-sign: FAIL: $*" >&2; exit 1; }
log() { echo "check-sign: $*"; }
for tool in openssl osslsigncode unzip msiextract python3; do
    command -v "$tool" >/dev/null || fail "$tool missing (tools/deps.sh windows)"
done

work="${build:?}/check-sign"
rm -rf "$work"
mkdir -p "$work/pki" "$work/out" "$work/rebuild"
pki="$work/pki"

# An authority of its own for each run, and a second one that signed nothing here.
make_ca() { # name
    openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=Lumeno test authority $1" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$pki/$1.key" -out "$pki/$1.pem" 2>/dev/null
}
issue() { # name common-name extended-key-usage
    openssl req -newkey rsa:3072 -nodes -subj "/CN=$2" -keyout "$pki/$1.key" -out "$pki/$1.csr" 2>/dev/null
    printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
        "extendedKeyUsage=$3" >"$pki/$1.ext"
    openssl x509 -req -in "$pki/$1.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
        -days 1 -extfile "$pki/$1.ext" -out "$pki/$1.pem" 2>/dev/null
}
make_ca ca
make_ca other
issue signer "Lumeno Opener HTTP test signer" codeSigning
issue tsa "Lumeno test time-stamping authority" critical,timeStamping
printf 'throwaway-%s\n' "$RANDOM$RANDOM" >"$pki/password"
openssl pkcs12 -export -inkey "$pki/signer.key" -in "$pki/signer.pem" -certfile "$pki/ca.pem" \
    -passout "file:$pki/password" -out "$pki/signer.p12"
[[ -s "$pki/signer.p12" && -s "$pki/tsa.pem" ]] || fail "openssl made no certificates"

# The time-stamping authority: openssl's, behind an HTTP responder on 127.0.0.1 that takes one
# request at a time and ends with this script.
echo 01 >"$pki/tsa-serial"
cat >"$pki/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $pki/tsa-serial
crypto_device = builtin
signer_cert = $pki/tsa.pem
certs = $pki/ca.pem
signer_key = $pki/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
cat >"$pki/tsa.py" <<'EOF'
import http.server, subprocess, sys, tempfile
from pathlib import Path

class Reply(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(min(int(self.headers.get("Content-Length", "0")), 1 << 16))
        with tempfile.TemporaryDirectory() as scratch:
            Path(scratch, "query").write_bytes(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[2],
                                   "-queryfile", f"{scratch}/query", "-out", f"{scratch}/reply"],
                                  capture_output=True, timeout=30)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode())
                self.send_error(500)
                return
            body = Path(scratch, "reply").read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Reply)
Path(sys.argv[1]).write_text(str(server.server_address[1]))
server.serve_forever()
EOF
python3 "$pki/tsa.py" "$pki/tsa-port" "$pki/tsa.cnf" 2>"$work/tsa.log" &
tsa=$!
trap 'kill "$tsa" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [[ -s "$pki/tsa-port" ]] && break
    kill -0 "$tsa" 2>/dev/null || break
    sleep 0.1
done
[[ -s "$pki/tsa-port" ]] || { cat "$work/tsa.log" >&2; fail "the time-stamping authority did not start"; }
timestamp_url="http://127.0.0.1:$(cat "$pki/tsa-port")/"

version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
name="Lumeno_Opener_HTTP-$version-windows-x86_64"

# The unsigned rebuild, then the signed release.
if [[ -n "$given_unsigned" ]]; then
    for kind in .zip .msi; do
        cp "$given_unsigned/$name$kind" "$work/rebuild/" || fail "$given_unsigned holds no $name$kind"
    done
else
    env -u LUMENO_SIGN_PFX -u LUMENO_SIGN_PASSWORD_FILE -u LUMENO_SIGN_TIMESTAMP_URL \
        "$here/package.sh" "$build" "$work/rebuild" >"$work/package-unsigned.log" 2>&1 ||
        { cat "$work/package-unsigned.log" >&2; fail "package.sh without a certificate failed"; }
    [[ ! -e "$work/rebuild/$name.unsigned.sha256" ]] || fail "an unsigned package.sh wrote $name.unsigned.sha256"
fi
LUMENO_SIGN_PFX="$pki/signer.p12" LUMENO_SIGN_PASSWORD_FILE="$pki/password" \
    LUMENO_SIGN_TIMESTAMP_URL="$timestamp_url" \
    "$here/package.sh" "$build" "$work/out" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "package.sh with a certificate failed"; }
msi_before_signing="$build/package/$name.msi-before-signing"
cp "$msi_before_signing" "$work/"
unzip -q "$work/out/$name.zip" -d "$work/signed"
unzip -q "$work/rebuild/$name.zip" -d "$work/unsigned"
msiextract -C "$work/signed-msi" "$work/out/$name.msi" >/dev/null

mapfile -t pe_files < <(cd "$work/unsigned/$name" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) |
                        sed 's|^\./||' | sort)
[[ ${#pe_files[@]} -ge 11 ]] || fail "the zip holds ${#pe_files[@]} programs and DLLs, not the 11 or more expected"
signed_count=$(grep -c '^sign: signed .*, time-stamped$' "$work/package.log" || true)
[[ "$signed_count" -eq $((${#pe_files[@]} + 1)) ]] ||
    { cat "$work/package.log" >&2; fail "package.sh time-stamped $signed_count signatures, not ${#pe_files[@]} programs and DLLs and the MSI"; }

verifies() { # file authority
    osslsigncode verify -CAfile "$pki/$2.pem" -TSA-CAfile "$pki/$2.pem" -in "$1" >"$work/verify.log" 2>&1 &&
        grep -q '^Signature verification: ok' "$work/verify.log" &&
        grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log"
}
# Each signed file with its signature removed, against the unsigned bytes.
same_unsigned() { # signed-file unsigned-file
    rm -f "$work/removed"
    osslsigncode remove-signature -in "$1" -out "$work/removed" >/dev/null 2>&1 ||
        fail "osslsigncode could not remove the signature from $1"
    cmp -s "$work/removed" "$2" ||
        fail "$1 without its signature ($(stat -c %s "$work/removed") bytes) is not the unsigned file $2 ($(stat -c %s "$2") bytes)"
}
for file in "${pe_files[@]}"; do
    signed="$work/signed/$name/$file"
    verifies "$signed" ca || { cat "$work/verify.log" >&2; fail "$file does not verify against its authority with its time stamp"; }
    verifies "$signed" other && fail "$file verifies against an authority that did not sign it"
    cmp -s "$signed" "$work/signed-msi/"*/"$file" || fail "the MSI does not install the signed $file"
    same_unsigned "$signed" "$work/unsigned/$name/$file"
done
verifies "$work/out/$name.msi" ca || { cat "$work/verify.log" >&2; fail "the MSI does not verify against its authority with its time stamp"; }
verifies "$work/out/$name.msi" other && fail "the MSI verifies against an authority that did not sign it"
same_unsigned "$work/out/$name.msi" "$work/$name.msi-before-signing"
verifies "$work/unsigned/$name/Qt6Core.dll" ca && fail "an unsigned file verifies"
log "all ${#pe_files[@]} programs and DLLs and the MSI verify, time-stamped, against the signing authority, not against another; unsigned files fail"
log "each signed file without its signature is the unsigned file, byte for byte"

# The unsigned hashes published with the signed release are the rebuild's.
sums="$work/out/$name.unsigned.sha256"
[[ $(wc -l <"$sums") -eq $((${#pe_files[@]} + 2)) ]] || fail "$name.unsigned.sha256 does not list the zip, the MSI and every program and DLL"
(cd "$work/rebuild" && unzip -q "$name.zip" && sha256sum --strict -c "$sums" >/dev/null) ||
    fail "the unsigned rebuild does not match $name.unsigned.sha256"
log "$name.unsigned.sha256 matches the unsigned rebuild's zip, MSI, programs and DLLs"

# No certificate: nothing changes. Half the settings: an error, the file as it was.
unsigned="$work/unsigned/$name/Qt6Core.dll"
cp "$unsigned" "$work/unsigned.dll"
env -u LUMENO_SIGN_PFX -u LUMENO_SIGN_PASSWORD_FILE "$here/sign.sh" "$work/unsigned.dll" >/dev/null
cmp -s "$unsigned" "$work/unsigned.dll" || fail "sign.sh without a certificate changed the file"
if env -u LUMENO_SIGN_PASSWORD_FILE LUMENO_SIGN_PFX="$pki/signer.p12" "$here/sign.sh" "$work/unsigned.dll" 2>/dev/null; then
    fail "sign.sh with a certificate but no password file did not fail"
fi
cmp -s "$unsigned" "$work/unsigned.dll" || fail "a failed sign.sh changed the file"
log "without a certificate the files stay unsigned; half the settings fail"
