#!/usr/bin/env bash
# Builds the release files of one commit twice and compares them byte for byte: the Debian
# package and its -dbgsym package, and the Windows zip, debug zip and MSI of
# tools/windows/package.sh (unsigned).
#
#   tools/check-reproducible.sh [COMMIT]     (default: HEAD; uncommitted changes are not built)
#
# The two builds differ in what must not matter: the first from a clone of the commit, the
# second from its source archive (git archive, as tools/release.sh makes it), at other paths,
# with build folders of other names, the second started after the first has finished, in
# another time zone and with another umask (cpack runs with 022 in both: it takes the modes of
# the .deb's outer members from it). Both builds are those of tools/release.sh, by the same
# tools/build-packages.sh: the packaged targets, without the tests, in Release with debugging
# information (LUMENO_REPRO_BUILD_TYPE sets another build type). Both build folders lie directly in their
# source folder: moc names the header it reads by a path relative to its output, which the
# debug data keep, so a build folder beside the source gives other debug data (and build ids)
# than one inside it. On a difference the differing members are named (diffoscope shows the
# bytes when installed). Work folder: build-reproducible/ in this checkout, made afresh on
# every run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh

tools/deps.sh test windows >/dev/null
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
# The build folders must not show in the debugging information either, nor through it in the
# build ids of the stripped programs.
build_type=${LUMENO_REPRO_BUILD_TYPE:-Release}
qt_prefix=$(qt_windows_prefix)

work="${root:?}/build-reproducible"
rm -rf "$work"
mkdir -p "$work"

log() { echo "check-reproducible: $*"; }

# build NAME SOURCE BUILD clone|archive: puts the commit into SOURCE, as a clone or as the
# unpacked source archive (git archive, no .git), builds both packages in BUILD-linux and
# BUILD-windows, and leaves them in $work/NAME/.
build() {
    local name=$1 src=$2 bld=$3 form=$4 out="$work/$1"
    if [[ $form == clone ]]; then
        git clone -q --shared --no-checkout "$root" "$src"
        git -C "$src" checkout -q --detach "$commit"
    else
        mkdir -p "$src"
        git -C "$root" archive "$commit" | tar -x -C "$src"
    fi
    log "$name: building $commit from its $form in $src (TZ=$TZ, umask $(umask))"
    # Unsigned: a signature is not reproducible.
    env -u LUMENO_SIGN_PFX -u LUMENO_SIGN_PASSWORD_FILE LUMENO_QT_WINDOWS_PREFIX="$qt_prefix" \
        "$root/tools/build-packages.sh" "$src" "$bld-linux" "$bld-windows" "$out" \
        -DCMAKE_BUILD_TYPE="$build_type" >"$work/$name.log"
}

start=$(date +%s)
(export TZ=UTC; umask 022; build first "$work/first/src" "$work/first/src/build" clone)
# A later start, the source archive instead of a clone, other paths and names, another zone
# and umask.
sleep 1
(export TZ=Pacific/Kiritimati; umask 002
 build second "$work/second-checkout/lumeno" "$work/second-checkout/lumeno/build-other" archive)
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
    *.msi)
        # msidump writes binary columns (the icon) below the folder it runs in.
        mkdir -p "$dir/tables"
        msiextract -C "$dir/files" "$file" >/dev/null
        (cd "$dir/tables" && msidump -t -s -d . "$file" >/dev/null)
        ;;
    esac
}

rc=0
for first in "$work/first/"*.deb "$work/first/"*.ddeb "$work/first/"*.zip "$work/first/"*.msi; do
    file=$(basename "$first")
    second="$work/second/$file"
    if [[ ! -f "$second" ]]; then
        log "FAIL: the second build made no $file"
        rc=1
        continue
    fi
    if cmp -s "$first" "$second"; then
        log "$file: the same bytes ($(stat -c %s "$first") bytes, sha256 $(sha256sum "$first" | cut -c1-16)...)"
        continue
    fi
    rc=1
    log "FAIL: $file differs between the two builds"
    unpack "$first" "$work/unpacked/first/$file"
    unpack "$second" "$work/unpacked/second/$file"
    diff -rq "$work/unpacked/first/$file" "$work/unpacked/second/$file" | sed 's/^/  /' || true
    if command -v diffoscope >/dev/null; then
        diffoscope --text "$work/diffoscope-$file.txt" "$first" "$second" >/dev/null || true
        log "diffoscope's report: $work/diffoscope-$file.txt"
        head -n 60 "$work/diffoscope-$file.txt" | sed 's/^/  /'
    fi
done
# Nothing to compare is no success.
ls "$work/first/"*.deb "$work/first/"*.ddeb "$work/first/"*.zip "$work/first/"*.msi >/dev/null ||
    rc=1
[[ $rc -eq 0 ]] && log "the packages of $commit are reproducible"
exit "$rc"
