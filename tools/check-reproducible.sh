#!/usr/bin/env bash
# Makes the release files of one commit twice, as two builders on two machines would, and
# compares them byte for byte: the Debian package and its -dbgsym package, the Windows zip,
# debug zip and MSI of tools/windows/package.sh (unsigned), the source archive, the build
# record (tools/buildinfo.sh), the bills of materials and SHA256SUMS: everything
# tools/release.sh puts into dist/.
#
#   tools/check-reproducible.sh [COMMIT]     (default: HEAD; uncommitted changes are not built)
#
# The two builds differ in what must not matter. The first builds a clone of the commit, as
# the caller, with TZ=UTC and umask 022. The second, started after the first has ended, builds
# the commit's source archive (git archive, as tools/release.sh makes it), unpacked elsewhere
# and seen through disorderfs, which hands out every folder's entries in another order, with a
# build folder of another name, against a copy of Qt for Windows at another path (the first
# one's folder covered by an empty one, so that nothing can reach it), with one build job
# more (one fewer would slow a 2-core machine), in a clean environment with another HOME,
# XDG_CACHE_HOME, TMPDIR, USER and LOGNAME, locale (fr_CH.UTF-8, compiled into the work
# folder), time zone (Pacific/Kiritimati, UTC+14) and umask (002), as another user and group
# (uids without an account), with another host and domain name (a UTS namespace of its own),
# and at a clock 398 days ahead (faketime). The user, host name, covered folder and disorderfs
# need root; as another user the check says which of these it leaves out. Every folder either
# build is given holds a blank: the first's clone, and the second's source, build folders,
# HOME, XDG_CACHE_HOME, TMPDIR, release folder and Qt; the Qt both take was built in a folder
# with a blank, as tools/windows/build-qt.sh's default folder has one (a Qt without one is
# named among what is not varied, and fails the check with CI=true). Both builds are those of
# tools/release.sh, by the same tools/build-packages.sh: the packaged targets, without the
# tests, in Release with debugging information (LUMENO_REPRO_BUILD_TYPE sets another build
# type). Both build folders lie directly in their source folder: moc names the header it reads
# by a path relative to its output, which the debug data keep, so a build folder beside the
# source gives other debug data (and build ids) than one inside it.
#
# Every file that either build made is compared, in both directions: a file only one of them
# made fails as a difference does. On a difference the differing members are named
# (diffoscope shows the bytes when installed). Work folder: build-reproducible/ in this
# checkout, made afresh on every run.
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
if [[ "$qt_prefix" != *" "* ]]; then
    qt_blank=""
    [[ "${CI:-}" != true ]] ||
        { log "FAIL: with CI=true Qt for Windows must lie at a path with a blank: $qt_prefix"
          exit 1; }
fi

work="${root:?}/build-reproducible"
mounted=""
cleanup() { [[ -z "$mounted" ]] || umount "$mounted" 2>/dev/null || true; }
trap cleanup EXIT
# A disorderfs mount that an interrupted run left behind.
second_src="$work/second/lumeno source"
mountpoint -q "$second_src" 2>/dev/null && umount "$second_src"
rm -rf "$work"
mkdir -p "$work"

# release_steps SOURCE BUILD OUT COMMIT REPO BUILD_TYPE: what tools/release.sh makes of a
# source tree: the packages (tools/build-packages.sh, into BUILD-linux and BUILD-windows), the
# source archive of COMMIT from the git repository REPO, the build record and the bills of
# materials with SHA256SUMS, all in OUT. Self-contained, so that the second build can run it
# in a clean environment.
release_steps() {
    local src=$1 bld=$2 out=$3 commit=$4 repo=$5 build_type=$6 version homepage
    local tools="$repo/tools" settings=(-DCMAKE_BUILD_TYPE="$build_type")
    source "$tools/lib.sh"
    "$tools/build-packages.sh" "$src" "$bld-linux" "$bld-windows" "$out" "${settings[@]}"
    version=$(cache_value "$bld-linux" CMAKE_PROJECT_VERSION)
    homepage=$(cache_value "$bld-linux" LUMENO_HOMEPAGE_URL)
    # The time the build recorded, for the bills of materials, as tools/release.sh exports it.
    SOURCE_DATE_EPOCH=$(cache_value "$bld-linux" LUMENO_SOURCE_DATE_EPOCH)
    export SOURCE_DATE_EPOCH
    git -c safe.directory="$repo" -C "$repo" archive --format=tar \
        --prefix="lumeno-opener-http-$version/" "$commit" | gzip -n -9 \
        >"$out/lumeno-opener-http-$version.tar.gz"
    "$tools/buildinfo.sh" "$out" "$commit" "$bld-linux" "$bld-windows" "${settings[@]}"
    bash "$tools/spdx/finish-dist.sh" "$out" "$version" "$homepage"
}
steps="$(declare -f release_steps); release_steps \"\$@\""

# The first build: a clone, as the caller, in a folder whose name holds a blank.
start=$(date +%s)
clone="$work/first/lumeno clone"
git clone -q --shared --no-checkout "$root" "$clone"
git -C "$clone" checkout -q --detach "$commit"
log "first: building $commit from its clone in $clone (TZ=UTC, umask 022)"
(export TZ=UTC LUMENO_QT_WINDOWS_PREFIX="$qt_prefix" LUMENO_JOBS="$jobs"; umask 022
 unset LUMENO_SIGN_PFX LUMENO_SIGN_PASSWORD_FILE LUMENO_SIGN_GPG_KEY
 bash -c "$steps" release_steps "$clone" "$clone/build" "$work/first/out" \
     "$commit" "$root" "$build_type") >"$work/first.log" 2>&1 ||
    { tail -n 40 "$work/first.log"; log "FAIL: the first build failed ($work/first.log)"; exit 1; }

# The second build's world. What it cannot vary here is said, not silently left out.
varied=("source archive" "build path" "Qt for Windows' path" "build jobs" environment HOME
        USER TZ umask "a blank in every folder")
missing=()
# Every folder the second build is given holds a blank: its source, build folders, HOME,
# XDG_CACHE_HOME, TMPDIR and release folder, and its copy of Qt for Windows, which lies where
# tools/windows/build-qt.sh finds it by default under that XDG_CACHE_HOME.
second_home="$work/second/home folder" second_cache="$work/second/cache folder"
second_tmp="$work/second/tmp folder" second_out="$work/second/dist folder"
second_qt=$(env -u LUMENO_QT_WINDOWS_CACHE XDG_CACHE_HOME="$second_cache" \
    tools/windows/build-qt.sh --print-prefix)
mkdir -p "$work/second/archive" "$second_src" "$second_home" "$second_tmp" \
    "$(dirname "$second_qt")"
git archive "$commit" | tar -x -C "$work/second/archive"
cp -a "$qt_prefix" "$second_qt"
[[ -n "$qt_blank" ]] || missing+=("Qt for Windows built at a path with a blank ($qt_prefix)")

locale_env=()
mkdir -p "$work/locales"
if localedef --no-archive -i fr_CH -f UTF-8 "$work/locales/fr_CH.UTF-8" >/dev/null 2>&1; then
    locale_env=(LOCPATH="$work/locales" LANG=fr_CH.UTF-8 LC_ALL=fr_CH.UTF-8 LANGUAGE=fr_CH:fr)
    varied+=(locale)
else
    missing+=("locale (localedef cannot compile fr_CH.UTF-8)")
fi

clock=()
if faketime -f +398d true 2>/dev/null; then
    clock=(faketime -f +398d)
    varied+=("clock (+398 days)")
else
    missing+=("clock (no faketime)")
fi

# As root: another user and group, host and domain name, the first Qt covered, and the source
# seen through disorderfs. uid and gid are the first free number from 64000.
wrap=()
if [[ $(id -u) -eq 0 ]] && unshare --mount --uts true 2>/dev/null; then
    id=""
    for candidate in $(seq 64000 64099); do
        if ! getent passwd "$candidate" >/dev/null && ! getent group "$candidate" >/dev/null; then
            id=$candidate
            break
        fi
    done
    [[ -n "$id" ]] || { log "FAIL: no free uid and gid in 64000-64099"; exit 1; }
    chown -R "$id:$id" "$work/second"
    # Tried, so that a machine without FUSE only goes without the other order.
    if disorderfs --shuffle-dirents=yes --multi-user=yes -q "$work/second/archive" \
        "$second_src" 2>/dev/null; then
        mounted=$second_src
        varied+=("file order (disorderfs)")
    else
        missing+=("file order (disorderfs cannot mount here)")
        rmdir "$second_src"
        mv "$work/second/archive" "$second_src"
    fi
    wrap=(unshare --mount --uts -- bash -c '
        hostname lumeno-second-builder && domainname second.invalid &&
        mount -t tmpfs -o size=1m,mode=0755 lumeno-hidden "$1" || exit 1
        shift
        exec setpriv --reuid="$1" --regid="$1" --clear-groups -- "${@:2}"' wrap "$qt_prefix" "$id")
    varied+=("user and group ($id)" "host and domain name" "first Qt covered")
else
    missing+=("user and group, host and domain name, file order, covered Qt (they need root)")
    rmdir "$second_src"
    mv "$work/second/archive" "$second_src"
fi

log "second: building $commit from its source archive in $second_src"
log "  varied: ${varied[*]}"
[[ ${#missing[@]} -eq 0 ]] || log "  not varied: ${missing[*]}"
status=0
"${wrap[@]}" env -i PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    HOME="$second_home" XDG_CACHE_HOME="$second_cache" TMPDIR="$second_tmp" \
    USER=lumeno-second LOGNAME=lumeno-second TZ=Pacific/Kiritimati "${locale_env[@]}" \
    LUMENO_JOBS=$((jobs + 1)) \
    "${clock[@]}" bash -c "umask 002; $steps" release_steps "$second_src" \
    "$second_src/build other" "$second_out" "$commit" "$root" "$build_type" \
    >"$work/second.log" 2>&1 || status=$?
[[ $status -eq 0 ]] ||
    { tail -n 40 "$work/second.log"; log "FAIL: the second build failed ($work/second.log)"; exit 1; }
log "two builds in $(($(date +%s) - start)) s"

# unpack FILE DIR: the members of a package or archive, as files under DIR.
unpack() {
    local file=$1 dir=$2
    mkdir -p "$dir"
    case "$file" in
    *.deb | *.ddeb)
        (cd "$dir" && ar x "$file")
        for part in "$dir"/*.tar.*; do
            mkdir -p "$part.d"
            tar -xf "$part" -C "$part.d"
        done
        ;;
    *.zip) unzip -q "$file" -d "$dir" ;;
    *.tar.gz) tar -xzf "$file" -C "$dir" ;;
    *.msi)
        # msidump writes binary columns (the icon) below the folder it runs in.
        mkdir -p "$dir/tables"
        msiextract -C "$dir/files" "$file" >/dev/null
        (cd "$dir/tables" && msidump -t -s -d . "$file" >/dev/null)
        ;;
    *) cp "$file" "$dir/" ;;
    esac
}

# Every file of either build, by its path in the output folder.
files() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
first="$work/first/out" second=$second_out
rc=0
only=$(LC_ALL=C comm -3 <(files "$first") <(files "$second"))
if [[ -n "$only" ]]; then
    rc=1
    log "FAIL: files that only one build made (first, second):"
    printf '%s\n' "$only" | sed 's/^\t/  second: /; t; s/^/  first:  /'
fi
count=0
while IFS= read -r file; do
    count=$((count + 1))
    if cmp -s "$first/$file" "$second/$file"; then
        log "$file: the same bytes ($(stat -c %s "$first/$file") bytes, sha256 $(sha256sum "$first/$file" | cut -c1-16)...)"
        continue
    fi
    rc=1
    log "FAIL: $file differs between the two builds"
    unpack "$first/$file" "$work/unpacked/first/$file"
    unpack "$second/$file" "$work/unpacked/second/$file"
    diff -rq "$work/unpacked/first/$file" "$work/unpacked/second/$file" | sed 's/^/  /' || true
    if command -v diffoscope >/dev/null; then
        diffoscope --text "$work/diffoscope-$file.txt" "$first/$file" "$second/$file" \
            >/dev/null || true
        log "diffoscope's report: $work/diffoscope-$file.txt"
        head -n 60 "$work/diffoscope-$file.txt" | sed 's/^/  /'
    fi
done < <(LC_ALL=C comm -12 <(files "$first") <(files "$second"))
# Nothing to compare is no success; nor is a release folder without its packages.
for kind in .deb .ddeb .zip -debug.zip .msi .tar.gz SHA256SUMS; do
    ls "$first"/*"$kind" >/dev/null 2>&1 || { rc=1; log "FAIL: no *$kind among the files"; }
done
[[ $rc -eq 0 ]] && log "the release files of $commit are reproducible: $count files the same"
exit "$rc"
