#!/usr/bin/env bash
# Finishes a release folder: a bill of materials for each package in it, checked against the
# SPDX 2.3 schema, then SHA256SUMS over every file, checked by sha256sum -c.
#
#   tools/spdx/finish-dist.sh DIST VERSION [HOMEPAGE]
#
# The packages are the .deb, .ddeb, .zip and .msi files of DIST; each gets DIST/<package>.spdx.json,
# made from the files the package itself holds and packaging/components.toml. SHA256SUMS lists every other file of DIST (the source archive and
# the debug files too), by name, sorted.
set -euo pipefail
[[ $# -ge 2 && $# -le 3 ]] || { echo "usage: $0 DIST VERSION [HOMEPAGE]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$1 version=$2 homepage=${3:-}
spdx="$root/tools/spdx"
python=/usr/bin/python3

fail() { echo "finish-dist: FAIL: $*" >&2; exit 1; }
[[ -d "$dist" ]] || fail "$dist is no folder"

shopt -s nullglob
packages=("$dist"/*.deb "$dist"/*.ddeb "$dist"/*.zip "$dist"/*.msi)
[[ ${#packages[@]} -gt 0 ]] || fail "no package in $dist"
documents=()
for package in "${packages[@]}"; do
    args=(--table "$root/packaging/components.toml" --version "$version")
    [[ -n "$homepage" ]] && args+=(--homepage "$homepage")
    "$python" "$spdx/make-spdx.py" "${args[@]}" "$package" "$package.spdx.json"
    documents+=("$package.spdx.json")
done
"$python" "$spdx/check-spdx.py" "$spdx/schema/spdx-schema.json" "${documents[@]}"

(
    cd "$dist"
    rm -f SHA256SUMS
    mapfile -t files < <(find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
    sums=$(sha256sum -- "${files[@]}")
    printf '%s\n' "$sums" >SHA256SUMS
    sha256sum --strict -c SHA256SUMS >/dev/null || fail "sha256sum -c SHA256SUMS fails in $dist"
)
echo "finish-dist: $dist/SHA256SUMS: $(wc -l <"$dist/SHA256SUMS") files, sha256sum -c passes"
