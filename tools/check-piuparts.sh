#!/usr/bin/env bash
# Debian's installation checker piuparts on the Debian package, in a minimal Debian 12 (or the
# release LUMENO_PIUPARTS_RELEASE names: 12 or 13) made afresh by mmdebstrap from the Debian
# entries of this machine's apt sources (tools/lib.sh: debian_system):
#   - the package installs into the clean system (its dependencies from the archive), then is
#     removed and purged, and leaves nothing behind;
#   - the previous version, installed from a package index as from an archive, upgrades to this
#     one, which is then removed and purged in the same way.
# piuparts compares the system's files before and after and fails on anything left, changed or
# still running. The previous version is this package under a lower version number
# (VERSION~previous1): dpkg takes it for an older release of the package, so the upgrade runs
# dpkg's whole replacement of one version's files by the next one's.
#
#   tools/check-piuparts.sh DEB              for instance the package that tools/test.sh gcc
#                                            built: build/tests/package/scratch/deb/*.deb
#   tools/check-piuparts.sh --base           makes only the clean system, ahead of time,
#   tools/check-piuparts.sh --prepared DEB   for this run, which uses it instead of its own
#
# The checker needs Debian's archive. Work folder: LUMENO_PIUPARTS_WORK, else build-piuparts/ in
# this checkout, made afresh; its log is piuparts.log there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/lib.sh"

log() { echo "check-piuparts: $*"; }
fail() { echo "check-piuparts: FAIL: $*" >&2; exit 1; }

# mmdebstrap's root mode, chroot and the mounts of the new system need root.
[[ $(id -u) -eq 0 ]] || fail "needs root (mmdebstrap --mode=root, chroot, mount)"
prepared=0
[[ "${1:-}" != --prepared ]] || { prepared=1; shift; }
[[ $# -eq 1 ]] || { echo "usage: $0 [--prepared] DEB | --base" >&2; exit 2; }
work=${LUMENO_PIUPARTS_WORK:-$root/build-piuparts}
base="$work/base.tar.gz"
release=${LUMENO_PIUPARTS_RELEASE:-12}
codename=$(debian_codename "$release") || exit 2
repo="$work/previous"

# make_base: the clean system, with the entry of the previous version's index beside Debian's:
# piuparts keeps the system's sources as they are and reaches the index through a bind mount
# at the same path (its blanks written %20, as apt reads an entry's address). A complete one is
# marked as such.
make_base() {
    local start=$SECONDS
    debian_system "$release" "$base" --customize-hook="echo 'deb [trusted=yes] file://${repo// /%20} ./' \
        >\"\$1/etc/apt/sources.list.d/previous-version.list\"" >"$work/mmdebstrap.log" 2>&1 ||
        { tail -n 30 "$work/mmdebstrap.log" >&2; fail "mmdebstrap made no system (log: $work/mmdebstrap.log)"; }
    touch "$base.complete"
    log "the clean system made in $((SECONDS - start)) s"
}

"$root/tools/deps.sh" chroot >/dev/null
if [[ $prepared -eq 0 ]]; then
    unmounted "$work" || fail "something is still mounted under $work; not deleting it"
    rm -rf "${work:?}"
    mkdir -p "$work"
    make_base
    [[ "$1" != --base ]] || exit 0
else
    # The clean system that a run with --base made: the rest starts afresh.
    [[ -f "$base.complete" ]] || fail "no clean system in $work (tools/check-piuparts.sh --base)"
    unmounted "$work" || fail "something is still mounted under $work; not deleting it"
    find "${work:?}" -mindepth 1 -maxdepth 1 ! -name base.tar.gz ! -name base.tar.gz.complete \
        ! -name mmdebstrap.log -exec rm -rf {} +
fi
mkdir -p "$work/tmp"

deb=$(realpath "$1")
[[ -f "$deb" ]] || fail "no package $1"
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[[ -n "$name" && -n "$version" ]] || fail "$deb names no package or version"

# The previous version, and a package index that offers it as an archive would.
previous="$version~previous1"
dpkg --compare-versions "$previous" lt "$version" || fail "$previous does not sort before $version"
mkdir -p "$repo"
dpkg-deb -R "$deb" "$work/unpacked"
sed -i -E "s/^Version: .*/Version: $previous/" "$work/unpacked/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/unpacked" "$repo/${name}_${previous}_$arch.deb" >/dev/null
rm -rf "${work:?}/unpacked"
(cd "$repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
grep -qx "Version: $previous" "$repo/Packages" || fail "the index in $repo does not offer $previous"

start=$SECONDS
status=0
# Debian 13's debconf keeps a work folder of its own in its cache, which the piuparts of
# Debian 12 does not know to leave out (the piuparts of Debian 13 does).
ignore=()
[[ $codename == bookworm ]] || ignore=(--ignore=/var/cache/debconf/tmp.ci/)
piuparts --basetgz="$base" --distribution="$codename" --keep-sources-list "${ignore[@]}" \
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
    # piuparts's findings: its ERROR lines and the files each names below it.
    awk '/^[0-9]+m[0-9.]+s ERROR:/ { show = 1; print; next } /^[0-9]+m[0-9.]+s / { show = 0 }
         show' "$work/piuparts.log" | head -n 40 >&2
    fail "piuparts (status $status) did not report: ${missing[*]:-} (log: $work/piuparts.log)"
fi
# The upgrade started from the previous version, and dpkg put this one over it.
grep -qF "Unpacking $name ($previous) ..." "$work/piuparts.log" ||
    fail "the upgrade test did not install $previous first (log: $work/piuparts.log)"
grep -qF "Unpacking $name ($version) over ($previous) ..." "$work/piuparts.log" ||
    fail "the upgrade test did not upgrade $previous to $version (log: $work/piuparts.log)"
rm -rf "${work:?}/tmp" "${base:?}" "${base:?}.complete"
log "$name $version installs, upgrades from $previous, is removed and purged, and leaves nothing"
