#!/usr/bin/env bash
# Installs, as root, the package versions that a release's build record names, so that a second
# builder builds with the releasing machine's tools (docs/reproducible.md, "Rebuilding a
# release elsewhere"):
#
#   tools/install-recorded.sh RECORD      # RECORD: lumeno-opener-http-<v>-buildinfo.txt
#
# It takes each package of the record's Installed-Build-Depends at its recorded version where
# apt's lists still offer that version (downgrading if need be), and leaves the others at this
# machine's version, naming each ("not offered: NAME VERSION (here: VERSION)"). A package
# installed here that comes from the same source at the same version as a recorded one goes
# along (libc6-dev and libc-dev-bin with libc6): such packages require each other's exact
# version, and apt would otherwise remove them to downgrade the one. It installs nothing when
# apt would remove a package on the way, and names those packages instead.
set -euo pipefail
[[ $# -eq 1 && -f "$1" ]] || { echo "usage: $0 RECORD (lumeno-opener-http-<v>-buildinfo.txt)" >&2; exit 2; }
record=$1
fail() { echo "install-recorded: FAIL: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || fail "run it as root: it installs packages"

# offered NAME VERSION: whether apt's lists hold that version of NAME.
offered() {
    apt-cache madison "$1" | awk -F' [|] ' -v version="$2" '
        { gsub(/ /, "", $2) } $2 == version { found = 1 } END { exit !found }'
}

mapfile -t recorded < <(sed -n \
    '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),\?$/\1 \2/p' "$record")
[[ ${#recorded[@]} -gt 0 ]] || fail "$record holds no Installed-Build-Depends"

declare -A wanted=() in_record=()
missing=()
for entry in "${recorded[@]}"; do
    in_record[${entry% *}]=1
done
# Installed packages by source package, for the siblings of each recorded one.
declare -A by_source=()
while read -r name source; do
    by_source[$source]+=" $name"
done < <(dpkg-query -W -f='${db:Status-Status} ${Package} ${source:Package}\n' |
    awk '$1 == "installed" { print $2, $3 }')

for entry in "${recorded[@]}"; do
    name=${entry% *} version=${entry#* }
    if ! offered "$name" "$version"; then
        here=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true)
        missing+=("$name $version (here: ${here:-not installed})")
        continue
    fi
    wanted[$name]=$version
    source=$(apt-cache show "$name=$version" | sed -n '1,/^$/s/^Source: \([^ ]*\).*/\1/p')
    for sibling in ${by_source[${source:-$name}]:-}; do
        [[ -z "${in_record[$sibling]:-}" ]] || continue
        offered "$sibling" "$version" && wanted[$sibling]=$version
    done
done

install=()
for name in "${!wanted[@]}"; do
    install+=("$name=${wanted[$name]}")
done
mapfile -t install < <(printf '%s\n' "${install[@]}" | LC_ALL=C sort)
for entry in "${missing[@]}"; do
    echo "install-recorded: not offered: $entry"
done
[[ ${#install[@]} -gt 0 ]] || fail "the archive offers none of the recorded versions"

apt=(apt-get -y --allow-downgrades --no-install-recommends -o DPkg::Lock::Timeout=600)
removed=$("${apt[@]}" --simulate install "${install[@]}" | sed -n 's/^Remv \([^ ]*\).*/\1/p')
[[ -z "$removed" ]] || fail "installing the recorded versions would remove: ${removed//$'\n'/ };
install nothing; the record's versions do not fit together with these packages here"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" -qq install "${install[@]}"

# What is now installed, against the record.
differ=0
for entry in "${recorded[@]}"; do
    name=${entry% *} version=${entry#* }
    [[ "$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true)" == "$version" ]] ||
        differ=$((differ + 1))
done
echo "install-recorded: ${#recorded[@]} packages recorded, $((${#recorded[@]} - differ)) at the" \
    "recorded version, $differ not (above); $((${#install[@]} - ${#recorded[@]} + ${#missing[@]}))" \
    "installed packages of the same sources asked for at the same versions"
