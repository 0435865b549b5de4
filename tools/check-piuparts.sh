#!/usr/bin/env bash
# Debian's installation checker piuparts on the Debian package, in a minimal Debian 12 made
# afresh by mmdebstrap from the Debian 12 entries of this machine's apt sources:
#   - the package installs into the clean system (its dependencies from the archive), then is
#     removed and purged, and leaves nothing behind;
#   - the previous version, installed from a package index as from an archive, upgrades to this
#     one, which is then removed and purged in the same way.
# piuparts compares the system's files before and after and fails on anything left, changed or
# still running. The previous version is this package under a lower version number
# (VERSION~previous1): dpkg takes it for an older release of the package, so the upgrade runs
# dpkg's whole replacement of one version's files by the next one's.
#
#   tools/check-piuparts.sh DEB            (for instance the package that tools/test.sh gcc built:
#                                           build/tests/package/scratch/deb/*.deb)
#
# The checker needs Debian's archive. Work folder: build-piuparts/ in this checkout, made
# afresh; its log is build-piuparts/piuparts.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/lib.sh"

log() { echo "check-piuparts: $*"; }
fail() { echo "check-piuparts: FAIL: $*" >&2; exit 1; }

[[ $# -eq 1 ]] || { echo "usage: $0 DEB" >&2; exit 2; }
deb=$(realpath "$1")
[[ -f "$deb" ]] || fail "no package $1"
"$root/tools/deps.sh" chroot >/dev/null
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[[ -n "$name" && -n "$version" ]] || fail "$deb names no package or version"

work=${LUMENO_PIUPARTS_WORK:-$root/build-piuparts}
unmounted "$work" || fail "something is still mounted under $work; not deleting it"
rm -rf "${work:?}"
mkdir -p "$work/tmp"

# The previous version, and a package index that offers it as an archive would.
previous="$version~previous1"
dpkg --compare-versions "$previous" lt "$version" || fail "$previous does not sort before $version"
repo="$work/previous"
mkdir -p "$repo"
dpkg-deb -R "$deb" "$work/unpacked"
sed -i -E "s/^Version: .*/Version: $previous/" "$work/unpacked/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/unpacked" "$repo/${name}_${previous}_$arch.deb" >/dev/null
rm -rf "${work:?}/unpacked"
(cd "$repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
grep -qx "Version: $previous" "$repo/Packages" || fail "the index in $repo does not offer $previous"

# The clean system, with the entry of the previous version's index beside Debian's: piuparts
# keeps its sources as they are and reaches the index through a bind mount at the same path.
start=$SECONDS
debian12_system "$work/base.tar.gz" --customize-hook="echo 'deb [trusted=yes] file://$repo ./' \
    >\"\$1/etc/apt/sources.list.d/previous-version.list\"" >"$work/mmdebstrap.log" 2>&1 ||
    { tail -n 30 "$work/mmdebstrap.log" >&2; fail "mmdebstrap made no system (log: $work/mmdebstrap.log)"; }
log "the clean system made in $((SECONDS - start)) s"

start=$SECONDS
status=0
piuparts --basetgz="$work/base.tar.gz" --distribution=bookworm --keep-sources-list \
    --bindmount="$repo" --tmpdir="$work/tmp" --log-file="$work/piuparts.log" "$deb" \
    >"$work/piuparts.out" 2>&1 || status=$?
log "piuparts in $((SECONDS - start)) s"

# Each test by its own verdict; exit status 0 alone would also follow a run that skipped one.
missing=()
for verdict in "PASS: Installation and purging test." \
               "PASS: Installation, upgrade and purging tests." \
               "PASS: All tests."; do
    grep -qF "$verdict" "$work/piuparts.log" || missing+=("$verdict")
done
if [[ $status -ne 0 || ${#missing[@]} -gt 0 ]]; then
    grep -E '^[0-9:.]+ (ERROR|FAIL|PASS)|FAIL:' "$work/piuparts.log" | tail -n 20 >&2 || true
    fail "piuparts (status $status) did not report: ${missing[*]:-} (log: $work/piuparts.log)"
fi
# The upgrade started from the previous version and ended at this one.
grep -qE "Unpacking $name \($previous\)" "$work/piuparts.log" ||
    fail "the upgrade test did not install $previous first (log: $work/piuparts.log)"
grep -qE "Preparing to unpack .*${name}_${version}_$arch\.deb|Unpacking $name \($version\) over \($previous\)" \
    "$work/piuparts.log" || fail "the upgrade test did not upgrade to $version (log: $work/piuparts.log)"
rm -rf "${work:?}/tmp" "${work:?}/base.tar.gz"
log "$name $version installs, upgrades from $previous, is removed and purged, and leaves nothing"
