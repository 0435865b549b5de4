#!/usr/bin/env bash
# Builds the Debian source package of one commit and, from it, its binary packages in a clean
# Debian system made for the build alone, as Debian's own build daemons build a package:
#
#   tools/build-deb.sh [--vary] REPO COMMIT OUT [-DSETTING=VALUE...]
#
# into OUT: the upstream archive lumeno-opener-http_<v>.orig.tar.gz (the commit's files
# without debian/), the source package (.dsc, .debian.tar.xz), the package and its -dbgsym
# package (.deb, split off by dh_strip), the .buildinfo (dpkg-genbuildinfo: every package of
# the build system, with its version) and the .changes that lists them all; then lintian
# --pedantic checks the .changes and fails on any error or warning. The settings go to the
# package's cmake (debian/rules: LUMENO_CMAKE_SETTINGS); they may hold no blank.
#
# The build system is a minimal Debian 12 of the buildd variant (debian_system in tools/lib.sh;
# LUMENO_DEB_RELEASE=13 for Debian 13): the essential packages and build-essential. apt-get
# build-dep installs what debian/control's Build-Depends name and nothing else, so that a
# dependency missing there fails the build. The build runs as a user without an account (uid
# 1000), not as root (Rules-Requires-Root: no), in /build/<package>-<version>, with
# LC_ALL=C.UTF-8, TZ=UTC, umask 022. The system is thrown away at the end; only OUT stays. Run
# as root, or as a user with subordinate ids (mmdebstrap's unshare mode).
#
# --vary builds as a second builder would, for tools/check-reproducible.sh: in another folder
# (/srv/other-builder/src), seen through disorderfs (another order of every folder's entries),
# as uid 1234, with LC_ALL=C, TZ=Pacific/Kiritimati (UTC+14), umask 002, another HOME, one
# build job more, another host and domain name (a UTS namespace), and a clock 398 days ahead
# (faketime, which the second system has beside the build's packages).
set -euo pipefail
vary=false
if [[ "${1:-}" == --vary ]]; then
    vary=true
    shift
fi
[[ $# -ge 3 ]] || { echo "usage: $0 [--vary] REPO COMMIT OUT [-DSETTING=VALUE...]" >&2; exit 2; }
repo=${1:?} commit=${2:?} out=${3:?}
shift 3
settings=("$@")
source "$(dirname "$0")/lib.sh"
fail() { echo "build-deb: FAIL: $*" >&2; exit 1; }
log() { echo "build-deb: $*"; }
"$(dirname "$0")/deps.sh" chroot >/dev/null
# As root mmdebstrap makes the build system directly; as another user in a user namespace,
# which needs subordinate ids of the user (/etc/subuid and /etc/subgid, docs/reproducible.md).
mode=()
if [[ $(id -u) -ne 0 ]]; then
    $vary && fail "--vary needs root (disorderfs and the other user)"
    grep -q "^$(id -un):" /etc/subuid 2>/dev/null ||
        fail "$(id -un) has no subordinate ids in /etc/subuid; as root: usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $(id -un)"
    mode=(--mode=unshare)
fi
for setting in "${settings[@]}"; do
    [[ "$setting" == -D?*=* && "$setting" != *[[:space:]\'\"\\]* ]] ||
        fail "the setting '$setting' is no -DNAME=VALUE without blanks or quotes"
done
release=${LUMENO_DEB_RELEASE:-12}

jobs=${LUMENO_JOBS:-$(nproc)}
git_repo() { git -c safe.directory="$repo" -C "$repo" "$@"; }
version=$(git_repo show "$commit:debian/changelog" | sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p')
upstream=${version%-*}
[[ -n "$version" && "$upstream" != "$version" ]] ||
    fail "debian/changelog of $commit names no version of the form UPSTREAM-REVISION"
package=lumeno-opener-http
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The hooks below name the scratch folder; the release folder may hold a blank, so the
# packages come out into the scratch folder first.
scratch=$(plain_tmpdir)
trap 'rm -rf "${scratch:?}"' EXIT
mkdir "$scratch/out"

# The upstream archive: the commit's files without the packaging, with the commit's time.
git_repo archive --format=tar --prefix="$package-$upstream/" "$commit" -- . ':(exclude)debian' |
    gzip -n -9 >"$scratch/${package}_$upstream.orig.tar.gz"
git_repo archive --format=tar "$commit" debian >"$scratch/debian.tar"

# The builder: where the tree lies, who builds it and in which environment.
place=/build uid=1000 build_jobs=$jobs
environment=(LC_ALL=C.UTF-8 TZ=UTC HOME=/build)
umask=022 wrap="" clock="" extra=() mount_hook=() unmount_hook=()
if $vary; then
    place=/srv/other-builder uid=1234 build_jobs=$((jobs + 1))
    environment=(LC_ALL=C TZ=Pacific/Kiritimati HOME=/srv/other-builder/home)
    umask=002
    wrap="unshare --uts -- sh -ec 'hostname other-builder && domainname second.invalid && exec \"\$0\" \"\$@\"'"
    clock="faketime -f +398d"
    extra=(--include=faketime)
    # The tree is unpacked into .../archive and seen through disorderfs at .../src.
    mount_hook=(--customize-hook="mkdir -p \"\$1$place/src\" && disorderfs --shuffle-dirents=yes \
        --multi-user=yes -q \"\$1$place/archive/$package-$upstream\" \"\$1$place/src\"")
    unmount_hook=(--customize-hook="umount \"\$1$place/src\"")
fi
unpacked=$place/$package-$upstream tree=$unpacked
$vary && unpacked=$place/archive/$package-$upstream tree=$place/src

# In the build system: the source tree from the upstream archive and debian/, the
# Build-Depends, then the source and binary packages (-F), copied out to OUT.
log "building $package $version of $commit in a clean Debian $release$($vary && echo ", as a second builder would")"
start=$SECONDS
debian_system "$release" /dev/null "${mode[@]}" --variant=buildd "${extra[@]}" \
    --customize-hook="mkdir -p \"\$1$place/archive\" \"\$1$place/home\"" \
    --customize-hook="copy-in $scratch/${package}_$upstream.orig.tar.gz $scratch/debian.tar $place" \
    --customize-hook="chroot \"\$1\" sh -ec 'cd $place && mkdir -p ${unpacked%/*} &&
        tar -xzf ${package}_$upstream.orig.tar.gz -C ${unpacked%/*} &&
        tar -xf debian.tar -C $unpacked && rm debian.tar && chown -R $uid:$uid $place'" \
    --customize-hook="chroot \"\$1\" sh -ec 'apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends $unpacked'" \
    "${mount_hook[@]}" \
    --customize-hook="chroot \"\$1\" $wrap setpriv --reuid=$uid --regid=$uid --clear-groups -- \
        env -i PATH=/usr/bin:/bin ${environment[*]} DEB_BUILD_OPTIONS=parallel=$build_jobs \
        LUMENO_CMAKE_SETTINGS='${settings[*]}' \
        $clock sh -ec 'umask $umask && cd $tree && dpkg-buildpackage -us -uc -F'" \
    "${unmount_hook[@]}" \
    --customize-hook="chroot \"\$1\" sh -ec 'rm -rf $unpacked $place/home; rmdir $place/src $place/archive 2>/dev/null || true'" \
    --customize-hook="sync-out $place $scratch/out" >"$scratch/build.log" 2>&1 ||
    { tail -n 60 "$scratch/build.log"; fail "the build failed"; }
cp -p "$scratch/out"/* "$out/"
log "built in $((SECONDS - start)) s"

changes="$out/${package}_${version}_amd64.changes"
for file in "$changes" "$out/${package}_$version.dsc" "$out/${package}_${version}_amd64.buildinfo" \
    "$out/${package}_${version}_amd64.deb" "$out/$package-dbgsym_${version}_amd64.deb"; do
    [[ -f "$file" ]] || fail "the build made no ${file##*/}"
done

# Lintian on everything the .changes names; its note that it runs as root is no finding.
status=0
lintian --pedantic --fail-on error,warning "$changes" >"$scratch/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian.txt" || true
[[ $status -eq 0 ]] || fail "lintian --pedantic reports errors or warnings (status $status)"
log "lintian --pedantic: no error, no warning on ${changes##*/}"
