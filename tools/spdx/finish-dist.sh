#!/usr/bin/env bash
# Finishes a release folder: a bill of materials for each package in it, checked against the
# SPDX 2.3 schema, the unsigned hashes of a signed release, SHA256SUMS over every file, and its
# OpenPGP signature when a key is given.
#
#   tools/spdx/finish-dist.sh DIST VERSION [HOMEPAGE]
#
# The packages are the .deb, .ddeb, .zip, .msi and source .tar.gz files of DIST; each gets
# DIST/<package>.spdx.json, made from the files the package itself holds and
# packaging/components.toml. With one .buildinfo in DIST, the Debian packages' dependencies
# carry the versions it records.
#
# A signed Windows release holds NAME.unsigned.sha256 (tools/windows/package.sh): the hashes of
# its zip, MSI, programs and DLLs as an unsigned rebuild makes them. They go into
# SHA256SUMS.unsigned with the hashes of the packages that are never signed (the Debian
# packages, the source, the debug zip), so that a rebuild of the commit can be checked against
# that one file (docs/release.md).
#
# SHA256SUMS lists every other file of DIST, by name, sorted. With LUMENO_SIGN_GPG_KEY (a key
# of the caller's gpg keyring, GNUPGHOME as the caller sets it) it gets a detached, ASCII-armoured
# signature, SHA256SUMS.asc.
set -euo pipefail
[[ $# -ge 2 && $# -le 3 ]] || { echo "usage: $0 DIST VERSION [HOMEPAGE]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$1 version=$2 homepage=${3:-}
spdx="$root/tools/spdx"
python=/usr/bin/python3

fail() { echo "finish-dist: FAIL: $*" >&2; exit 1; }
[[ -d "$dist" ]] || fail "$dist is no folder"

shopt -s nullglob
packages=("$dist"/*.deb "$dist"/*.ddeb "$dist"/*.zip "$dist"/*.msi "$dist"/*.tar.gz)
[[ ${#packages[@]} -gt 0 ]] || fail "no package in $dist"
buildinfo=("$dist"/*.buildinfo)
[[ ${#buildinfo[@]} -le 1 ]] || fail "more than one .buildinfo in $dist"
documents=()
for package in "${packages[@]}"; do
    args=(--table "$root/packaging/components.toml" --version "$version")
    [[ -n "$homepage" ]] && args+=(--homepage "$homepage")
    [[ "$package" != *.deb || ${#buildinfo[@]} -eq 0 ]] || args+=(--buildinfo "${buildinfo[0]}")
    "$python" "$spdx/make-spdx.py" "${args[@]}" "$package" "$package.spdx.json"
    documents+=("$package.spdx.json")
done
"$python" "$spdx/check-spdx.py" "$spdx/schema/spdx-schema.json" "${documents[@]}"

(
    cd "$dist"
    rm -f SHA256SUMS SHA256SUMS.asc SHA256SUMS.unsigned
    unsigned=(*.unsigned.sha256)
    if [[ ${#unsigned[@]} -gt 0 ]]; then
        # What a signed release has that an unsigned rebuild has as well, byte for byte.
        never_signed=(*.deb *.ddeb *.dsc *.debian.tar.xz *.tar.gz *-debug.zip)
        { cat "${unsigned[@]}"
          [[ ${#never_signed[@]} -eq 0 ]] || sha256sum -- "${never_signed[@]}"
        } | LC_ALL=C sort -k 2 >SHA256SUMS.unsigned
        rm -f "${unsigned[@]}"
    fi
    mapfile -t files < <(find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
    sha256sum -- "${files[@]}" >SHA256SUMS
    if [[ -n "${LUMENO_SIGN_GPG_KEY:-}" ]]; then
        command -v gpg >/dev/null || fail "gpg missing (tools/deps.sh release)"
        gpg --batch --yes --local-user "$LUMENO_SIGN_GPG_KEY" --armor --detach-sign \
            --output SHA256SUMS.asc SHA256SUMS || fail "gpg could not sign SHA256SUMS with $LUMENO_SIGN_GPG_KEY"
    fi
)
echo "finish-dist: $dist/SHA256SUMS: $(wc -l <"$dist/SHA256SUMS") files$([[ -f "$dist/SHA256SUMS.asc" ]] && echo ", signed: SHA256SUMS.asc")"
