#!/usr/bin/env bash
# Makes the release files of one commit twice, as two builders on two machines would, and
# compares them: everything tools/release.sh puts into dist/ (unsigned).
#
#   tools/check-reproducible.sh [COMMIT]     (default: HEAD; uncommitted changes are not built)
#
# The Debian packages are built from the source package, each time in a clean Debian system of
# its own (tools/build-deb.sh); the second as another builder would (--vary: another folder
# seen through disorderfs, user, locale, time zone, umask, HOME, job count, host name and a
# clock 398 days ahead). The upstream archive, the source package, the package and its -dbgsym
# package must be the same bytes; the .buildinfo and the .changes the same but for the lines
# that record the build's own date, path and environment, so that the two systems held the
# same packages at the same versions.
#
# The Windows zip, debug zip and MSI, the source archive, the build record (tools/buildinfo.sh),
# the bills of materials and SHA256SUMS are built by hand-made means, since no Debian tool
# varies a cross build run under Wine's tools: the first builds a clone of the commit, as the
# caller, with TZ=UTC and umask 022. The second, started after the first has ended, builds the
# commit's source archive (git archive, as tools/release.sh makes it), unpacked elsewhere and
# seen through disorderfs, with a build folder of another name, against a copy of Qt for
# Windows at another path (the first one's folder covered by an empty one, so that nothing can
# reach it), with one build job more (one fewer would slow a 2-core machine), in a clean
# environment with another HOME, XDG_CACHE_HOME, TMPDIR, USER and LOGNAME, locale (fr_CH.UTF-8, compiled into the work
# folder), time zone (Pacific/Kiritimati, UTC+14) and umask (002), as another user and group
# (uids without an account), with another host and domain name (a UTS namespace of its own),
# and at a clock 398 days ahead (faketime). Every folder either build is given holds a blank:
# the first's clone, and the second's source, build folders, HOME, XDG_CACHE_HOME, TMPDIR,
# release folder and Qt; the Qt both take was built in a folder with a blank, as
# tools/windows/build-qt.sh's default folder has one. The Debian packages, the user,
# disorderfs and the covered folder need root, the host name and covered folder namespaces too. A variation that
# cannot be made here is named with the reason; under CI=true it fails the check, since the
# builds were then not compared under every difference. The second builder gets its own copy
# of everything it reads (as another user, in a folder under /var/tmp), so that the check runs
# from a checkout wherever it lies. Both Windows builds are tools/release.sh's, by the same
# tools/build-packages.sh: the packaged targets, without the tests, in Release with debugging
# information (LUMENO_REPRO_BUILD_TYPE sets another build type). Both build folders lie
# directly in their source folder: moc names the header it reads by a path relative to its
# output, which the debug data keep, so a build folder beside the source gives other debug
# data (and build ids) than one inside it.
#
# Every file that either build made is compared, in both directions: a file only one of them
# made fails as a difference does. On a difference the differing members are named and
# diffoscope's report shows the bytes. Work folder: build-reproducible/ in this checkout, made
# afresh on every run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh

tools/deps.sh test windows >/dev/null
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
build_type=${LUMENO_REPRO_BUILD_TYPE:-Release}
jobs=${LUMENO_JOBS:-$(nproc)}
qt_prefix=$(qt_windows_prefix)

log() { echo "check-reproducible: $*"; }

# The Qt both builds take was built in a folder with a blank (tools/windows/build-qt.sh's
# default folder has one), unless the caller chose one without: then the check says so, and
# with CI=true fails.
qt_blank=yes
[[ "$qt_prefix" == *" "* ]] || qt_blank=""

work="${root:?}/build-reproducible"
mounted=""
cleanup() { [[ -z "$mounted" ]] || umount "$mounted" 2>/dev/null || true; }
trap cleanup EXIT
# A disorderfs mount and a second builder's folder that an interrupted run left behind.
if [[ -L "$work/second" ]]; then
    stale=$(readlink "$work/second")
    mountpoint -q "$stale/lumeno source" 2>/dev/null && umount "$stale/lumeno source"
    [[ "$stale" == /var/tmp/lumeno-second.* ]] && rm -rf "$stale"
fi
mountpoint -q "$work/second/lumeno source" 2>/dev/null && umount "$work/second/lumeno source"
rm -rf "$work"
mkdir -p "$work"

# release_steps SOURCE BUILD OUT COMMIT REPO BUILD_TYPE: what tools/release.sh makes of a
# source tree besides the Debian packages, with that tree's own tools: the Windows packages
# (tools/build-packages.sh, into BUILD-windows), the source archive of COMMIT from the git
# repository REPO, the build record and the bills of materials with SHA256SUMS over all of OUT,
# where the Debian packages already are. Self-contained, so that the second build can run it
# in a clean environment.
release_steps() {
    set -euo pipefail
    local src=$1 bld=$2 out=$3 commit=$4 repo=$5 build_type=$6 version homepage
    local tools="$src/tools" settings=(-DCMAKE_BUILD_TYPE="$build_type")
    source "$tools/lib.sh"
    "$tools/build-packages.sh" "$src" "$bld-windows" "$out" "${settings[@]}"
    version=$(cache_value "$bld-windows" CMAKE_PROJECT_VERSION)
    homepage=$(cache_value "$bld-windows" LUMENO_HOMEPAGE_URL)
    # The time the build recorded, for the bills of materials, as tools/release.sh exports it.
    SOURCE_DATE_EPOCH=$(cache_value "$bld-windows" LUMENO_SOURCE_DATE_EPOCH)
    export SOURCE_DATE_EPOCH
    git -c safe.directory="$repo" -C "$repo" archive --format=tar \
        --prefix="lumeno-opener-http-$version/" "$commit" | gzip -n -9 \
        >"$out/lumeno-opener-http-$version.tar.gz"
    "$tools/buildinfo.sh" "$out" "$commit" "$bld-windows" "${settings[@]}"
    bash "$tools/spdx/finish-dist.sh" "$out" "$version" "$homepage"
}
steps="$(declare -f release_steps); release_steps \"\$@\""

# The Debian packages: built from the source package in a clean Debian system each, the
# second as another builder (tools/build-deb.sh --vary says how). Both use the packages the
# archive offers now, which their .buildinfo files record: the comparison below checks that
# the two list the same ones.
start=$(date +%s)
deb_first="$work/deb-first" deb_second="$work/deb-second"
debian_built=false
if [[ $(id -u) -eq 0 ]]; then
    log "the Debian packages of $commit, in two clean Debian systems"
    # The first build may be one already made of this commit by the same command (the test
    # command's debian part), named by LUMENO_REPRO_DEB_FIRST: taken up only when it says it
    # is of this commit.
    reuse=${LUMENO_REPRO_DEB_FIRST:-}
    if [[ -n "$reuse" && "$(cat "$reuse/.lumeno-commit" 2>/dev/null)" == "$commit" ]]; then
        log "the first Debian build taken from $reuse (tools/build-deb.sh of $commit)"
        mkdir -p "$deb_first"
        cp -p "$reuse"/* "$deb_first/"
    else
        [[ -z "$reuse" ]] || log "$reuse holds no build of $commit: the first Debian build made anew"
        tools/build-deb.sh "$root" "$commit" "$deb_first" >"$work/deb-first.log" 2>&1 ||
            { tail -n 40 "$work/deb-first.log"; log "FAIL: the first Debian build failed"; exit 1; }
    fi
    LUMENO_JOBS=$((jobs + 1)) tools/build-deb.sh --vary "$root" "$commit" "$deb_second" \
        >"$work/deb-second.log" 2>&1 ||
        { tail -n 40 "$work/deb-second.log"; log "FAIL: the second Debian build failed"; exit 1; }
    debian_built=true
fi

# The first build: a clone, as the caller, in a folder whose name holds a blank.
clone="$work/first/lumeno clone"
git clone -q --shared --no-checkout "$root" "$clone"
git -C "$clone" checkout -q --detach "$commit"
log "first: building $commit from its clone in $clone (TZ=UTC, umask 022)"
mkdir -p "$work/first/out"
! $debian_built || cp "$deb_first"/* "$work/first/out/"
(export TZ=UTC LUMENO_QT_WINDOWS_PREFIX="$qt_prefix" LUMENO_JOBS="$jobs"; umask 022
 unset LUMENO_SIGN_PFX LUMENO_SIGN_PASSWORD_FILE LUMENO_SIGN_GPG_KEY
 bash -c "$steps" release_steps "$clone" "$clone/build" "$work/first/out" \
     "$commit" "$root" "$build_type") >"$work/first.log" 2>&1 ||
    { tail -n 40 "$work/first.log"; log "FAIL: the first build failed ($work/first.log)"; exit 1; }

# The second build's world, all of it in one folder that the second builder owns: the
# source archive, the copy of Qt for Windows, a clone of the repository for the source
# archive, its home folder and its output. As another user it lies under /var/tmp, since the
# checkout may sit in a folder that only its owner can enter (a home folder of mode 0700).
# What it cannot vary here is named with the reason, and under CI=true fails the check.
varied=("source archive" "build path" "Qt for Windows' path" "build jobs" environment HOME
        USER TZ umask "a blank in every folder")
missing=()
as_root=false
[[ $(id -u) -eq 0 ]] && as_root=true
if $as_root; then
    world=$(mktemp -d /var/tmp/lumeno-second.XXXXXX)
    rm -rf "$work/second"
    ln -s "$world" "$work/second"
    cleanup() {
        [[ -z "$mounted" ]] || umount "$mounted" 2>/dev/null || true
        rm -rf "${world:?}"
    }
else
    world="$work/second"
fi
# Every folder the second build is given holds a blank: its source, build folders, HOME,
# XDG_CACHE_HOME, TMPDIR and release folder, and its copy of Qt for Windows, which lies where
# tools/windows/build-qt.sh finds it by default under that XDG_CACHE_HOME.
second_src="$world/lumeno source"
second_home="$world/home folder" second_cache="$world/cache folder"
second_tmp="$world/tmp folder" second_out="$world/dist folder"
second_qt=$(env -u LUMENO_QT_WINDOWS_CACHE XDG_CACHE_HOME="$second_cache" \
    tools/windows/build-qt.sh --print-prefix)
mkdir -p "$world/archive" "$second_src" "$second_home" "$second_tmp" "$(dirname "$second_qt")"
git archive "$commit" | tar -x -C "$world/archive"
# Only the commit, whatever branch holds it (or none, once rebased away).
git init -q --bare "$world/repo"
git -C "$root" push -q "$world/repo" "$commit:refs/heads/built"
mkdir -p "$second_out"
if $debian_built; then
    cp "$deb_second"/* "$second_out/"
else
    missing+=("the Debian packages, built and compared: tools/build-deb.sh needs root")
fi
cp -a "$qt_prefix" "$second_qt"
[[ -n "$qt_blank" ]] || missing+=("a blank in Qt for Windows' path: it was built at $qt_prefix")

locale_env=()
mkdir -p "$work/locales"
if localedef --no-archive -i fr_CH -f UTF-8 "$work/locales/fr_CH.UTF-8" >/dev/null 2>&1; then
    cp -a "$work/locales" "$world/locales"
    locale_env=(LOCPATH="$world/locales" LANG=fr_CH.UTF-8 LC_ALL=fr_CH.UTF-8 LANGUAGE=fr_CH:fr)
    varied+=(locale)
else
    missing+=("locale: localedef cannot compile fr_CH.UTF-8")
fi

clock=()
if faketime -f +398d true 2>/dev/null; then
    clock=(faketime -f +398d)
    varied+=("clock (+398 days)")
else
    missing+=("clock: faketime cannot run here")
fi

# As root: another user and group (the first free number from 64000 as uid and gid), the
# source seen through disorderfs, and in mount and UTS namespaces of its own another host and
# domain name with the first Qt covered. Each is tried on its own, so that a machine without
# FUSE or without namespaces goes without only what needs them.
as_user=()
namespaces=()
if $as_root; then
    id=""
    for candidate in $(seq 64000 64099); do
        if ! getent passwd "$candidate" >/dev/null && ! getent group "$candidate" >/dev/null; then
            id=$candidate
            break
        fi
    done
    [[ -n "$id" ]] || { log "FAIL: no free uid and gid in 64000-64099"; exit 1; }
    chown -R "$id:$id" "$world"
    as_user=(setpriv --reuid="$id" --regid="$id" --clear-groups --)
    varied+=("user and group ($id)")
    if disorderfs --shuffle-dirents=yes --multi-user=yes -q "$world/archive" "$second_src" \
        2>/dev/null; then
        mounted=$second_src
        varied+=("file order (disorderfs)")
    else
        missing+=("file order: disorderfs cannot mount here (no FUSE?)")
    fi
    if unshare --mount --uts true 2>/dev/null; then
        namespaces=(unshare --mount --uts -- bash -c '
            hostname lumeno-second-builder && domainname second.invalid &&
            mount -t tmpfs -o size=1m,mode=0755 lumeno-hidden "$1" || exit 1
            exec "${@:2}"' wrap "$qt_prefix")
        varied+=("host and domain name" "first Qt covered")
    else
        missing+=("host and domain name, first Qt covered: unshare --mount --uts is refused here")
    fi
else
    missing+=("user and group, file order (disorderfs), host and domain name, first Qt covered: they need root")
fi
if [[ -z "$mounted" ]]; then
    rmdir "$second_src"
    mv "$world/archive" "$second_src"
fi

log "second: building $commit from its source archive in $second_src"
log "  varied: ${varied[*]}"
for reason in "${missing[@]}"; do
    log "  NOT varied: $reason"
done
status=0
"${namespaces[@]}" "${as_user[@]}" env -i PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    HOME="$second_home" XDG_CACHE_HOME="$second_cache" TMPDIR="$second_tmp" \
    USER=lumeno-second LOGNAME=lumeno-second TZ=Pacific/Kiritimati \
    "${locale_env[@]}" LUMENO_QT_WINDOWS_PREFIX="$second_qt" \
    LUMENO_JOBS=$((jobs + 1)) \
    "${clock[@]}" bash -c "umask 002; $steps" release_steps "$second_src" \
    "$second_src/build other" "$second_out" "$commit" "$world/repo" "$build_type" \
    >"$work/second.log" 2>&1 || status=$?
[[ $status -eq 0 ]] ||
    { tail -n 40 "$work/second.log"; log "FAIL: the second build failed ($work/second.log)"; exit 1; }
log "two builds in $(($(date +%s) - start)) s"

# Every file of either build, compared both ways (tools/compare-dist.sh).
first="$work/first/out" second=$second_out
rc=0
tools/compare-dist.sh "$first" "$second" "$work" || rc=1
count=$(find "$first" -type f | wc -l)
# Nor is a release folder without its packages a success.
kinds=(.zip -debug.zip .msi .tar.gz SHA256SUMS)
$debian_built && kinds+=(_amd64.deb -dbgsym_*.deb .dsc .debian.tar.xz .orig.tar.gz .buildinfo .changes)
for kind in "${kinds[@]}"; do
    compgen -G "$first/*$kind" >/dev/null || { rc=1; log "FAIL: no *$kind among the files"; }
done
# The outputs are kept for a look: out of the second builder's folder, which goes at the end.
if $as_root; then
    rm "$work/second"
    mkdir -p "$work/second"
    cp -a "$second_out" "$work/second/out"
fi
if [[ $rc -eq 0 && ${#missing[@]} -gt 0 ]]; then
    log "the release files of $commit are the same ($count files), but ${#missing[@]} of the variations were not tried:"
    printf '  %s\n' "${missing[@]}"
    if [[ "${CI:-}" == true ]]; then
        log "FAIL: under CI=true every variation must be tried"
        rc=1
    fi
elif [[ $rc -eq 0 ]]; then
    log "the release files of $commit are reproducible: $count files the same, every variation tried"
fi
exit "$rc"
