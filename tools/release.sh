#!/usr/bin/env bash
# Makes a release of the checked-out commit in dist/ (docs/release.md says how to check it):
#
#   tools/release.sh [-DSETTING=VALUE...]
#
# The settings go to both builds' cmake (docs/settings.md), e.g. the project's published
# addresses: -DLUMENO_HOMEPAGE_URL=... -DLUMENO_BUGTRACKER_URL=... -DLUMENO_SCREENSHOT_URL=...
#
#   lumeno-opener-http_<v>-<r>_amd64.deb             the Debian package (<r>: the Debian revision)
#   lumeno-opener-http-dbgsym_<v>-<r>_amd64.deb      its programs' debug symbols
#   lumeno-opener-http_<v>-<r>.dsc, lumeno-opener-http_<v>.orig.tar.gz,
#   lumeno-opener-http_<v>-<r>.debian.tar.xz         the Debian source package
#   lumeno-opener-http_<v>-<r>_amd64.buildinfo       what the Debian packages were built with
#   lumeno-opener-http_<v>-<r>_amd64.changes         the Debian upload: all of the above
#   Lumeno_Opener_HTTP-<v>-windows-x86_64.zip        the Windows folder (portable form)
#   Lumeno_Opener_HTTP-<v>-windows-x86_64-debug.zip  its programs' and DLLs' debug files
#   Lumeno_Opener_HTTP-<v>-windows-x86_64.msi        the Windows installer
#   lumeno-opener-http-<v>.tar.gz                    the source: git archive of the commit
#   lumeno-opener-http-<v>-buildinfo.txt             what the rest was built with (tools/buildinfo.sh)
#   <package>.spdx.json                              each package's bill of materials (SPDX 2.3)
#   SHA256SUMS                                       the SHA-256 of every other file
#   SHA256SUMS.asc                                   its OpenPGP signature, with a key
#   SHA256SUMS.unsigned                              signed only: the unsigned rebuild's hashes
#
# It refuses a checkout with changes that are not committed: what it builds is the commit, and
# the source archive is made from it. The Debian packages are built from the source package
# in a clean Debian system (tools/build-deb.sh, as root), the Windows ones in
# build-release-windows/; Qt for Windows comes from tools/windows/build-qt.sh (built once per
# machine). SOURCE_DATE_EPOCH is the commit's time, so that every tool of the build records
# that one time.
#
# Signing: with LUMENO_SIGN_PFX (a PKCS#12 file) and LUMENO_SIGN_PASSWORD_FILE set, every Windows
# program and DLL and the installer are signed with Authenticode (tools/windows/sign.sh; time
# stamps when LUMENO_SIGN_TIMESTAMP_URL is set), after they are built and before the bills of
# materials and the checksums are made. With LUMENO_SIGN_GPG_KEY, SHA256SUMS is signed with
# that OpenPGP key (tools/spdx/finish-dist.sh). Without them, nothing is signed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh
# The packages' members take some of their modes from the umask (cpack gives the .deb's outer
# members its modes; docs/reproducible.md): the usual one, whatever the caller's.
umask 022

log() { echo "release: $*"; }
fail() { echo "release: FAIL: $*" >&2; exit 1; }

settings=("$@")
for setting in "${settings[@]}"; do
    [[ "$setting" == -D?*=* ]] || { echo "usage: $0 [-DSETTING=VALUE...]" >&2; exit 2; }
done

tools/deps.sh release chroot

git rev-parse --verify -q HEAD >/dev/null || fail "$root is no git checkout with a commit"
changes=$(git status --porcelain --untracked-files=normal)
[[ -z "$changes" ]] || fail "the checkout has changes that are not committed; a release is made
of a commit only (commit or stash them):
$changes"
commit=$(git rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
log "commit $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

dist="${root:?}/dist"
rm -rf "$dist"
mkdir -p "$dist"

# The Debian source package and, built from it in a clean Debian system, the package and its
# -dbgsym package with their .buildinfo and .changes, checked by lintian; then the Windows
# packages, signed when a certificate is set (tools/windows/sign.sh).
tools/build-deb.sh "$root" "$commit" "$dist" "${settings[@]}"
tools/build-packages.sh "$root" build-release-windows "$dist" "${settings[@]}"
version=$(cache_value build-release-windows CMAKE_PROJECT_VERSION)
homepage=$(cache_value build-release-windows LUMENO_HOMEPAGE_URL)
[[ -n "$version" ]] || fail "no project version in build-release-windows/CMakeCache.txt"

# The source archive: the commit's files under one folder, with the commit's time; gzip
# records no name and no time of its own.
prefix="lumeno-opener-http-$version"
git archive --format=tar --prefix="$prefix/" "$commit" | gzip -n -9 >"$dist/$prefix.tar.gz"

# The build record of the Windows packages and the source archive: the toolchain's package
# versions and the settings, for a second builder (docs/reproducible.md); the Debian packages'
# is their .buildinfo.
tools/buildinfo.sh "$dist" "$commit" build-release-windows "${settings[@]}"

# Each package's bill of materials, and SHA256SUMS over everything.
bash tools/spdx/finish-dist.sh "$dist" "$version" "$homepage"

log "dist/ holds:"
(cd "$dist" && ls -l --time-style=+ | tail -n +2 | awk '{printf "  %10d  %s\n", $5, $NF}')
log "check it with: (cd dist && sha256sum -c SHA256SUMS)"
