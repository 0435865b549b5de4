#!/usr/bin/env bash
# Compares two release folders (what tools/release.sh puts into dist/), file by file in both
# directions: a file that only one of them holds fails as a difference does.
#
#   tools/compare-dist.sh [--names A B] [--except GLOB]... FIRST SECOND WORK
#
# Every other file must be the same bytes, but for three: a .buildinfo records when, where and
# in which environment it was built, and a .changes its date and the .buildinfo's checksums, on
# purpose; those lines are left out, and every other one (the packages' checksums, the build
# system's packages with their versions) must be the same. SHA256SUMS is then compared without
# the lines of those two and of the files left out. --except leaves out the files whose names
# match GLOB (a build record that names the builder's own tools), each named in the log.
# --names gives the two folders the names the log uses (default: first, second).
#
# On a difference the differing members of the unpacked files are named (an MSI's files and
# tables too) and diffoscope's report goes to WORK/diffoscope-FILE.txt, its first lines into the
# log. Nothing to compare is no success. Exit status 0 when the two are the same, 1 otherwise.
set -euo pipefail
names=(first second)
except=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --names) names=("${2:?--names needs two names}" "${3:?--names needs two names}"); shift 3 ;;
        --except) except+=("${2:?--except needs a glob}"); shift 2 ;;
        *) break ;;
    esac
done
[[ $# -eq 3 ]] || { echo "usage: $0 [--names A B] [--except GLOB]... FIRST SECOND WORK" >&2; exit 2; }
first=$(cd "$1" && pwd) second=$(cd "$2" && pwd) work=$3
mkdir -p "$work"
work=$(cd "$work" && pwd)

log() { echo "compare-dist: $*"; }

# left_out NAME: true when NAME matches one of the --except globs.
left_out() {
    local glob
    for glob in "${except[@]}"; do
        # shellcheck disable=SC2053 # the glob is meant to match
        [[ "$1" == $glob ]] && return 0
    done
    return 1
}

# unpack FILE DIR: the members of a package or archive, as files under DIR.
unpack() {
    local file=$1 dir=$2 part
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

# Every file of a folder but those left out, by its path in the folder.
files() {
    local file
    while IFS= read -r file; do
        left_out "$file" || printf '%s\n' "$file"
    done < <(cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort)
}

# comparable FILE: the file as both folders must have it (see above). A line of SHA256SUMS is
# "<64 hex digits>  NAME".
comparable() {
    local line
    case "$1" in
    *.buildinfo) sed -e '/^Build-Date:/d' -e '/^Build-Path:/d' -e '/^Environment:/,$d' "$1" ;;
    *.changes) sed -e '/^Date:/d' -e '/\.buildinfo$/d' "$1" ;;
    */SHA256SUMS)
        while IFS= read -r line; do
            [[ "${line:66}" == *.buildinfo || "${line:66}" == *.changes ]] && continue
            left_out "${line:66}" && continue
            printf '%s\n' "$line"
        done <"$1"
        ;;
    *) cat "$1" ;;
    esac
}

rc=0
only=$(LC_ALL=C comm -3 <(files "$first") <(files "$second"))
if [[ -n "$only" ]]; then
    rc=1
    log "FAIL: files that only one folder holds (${names[0]}, ${names[1]}):"
    printf '%s\n' "$only" | sed "s/^\t/  ${names[1]}: /; t; s/^/  ${names[0]}: /"
fi
for glob in "${except[@]}"; do
    log "left out: $glob"
done
count=0
while IFS= read -r file; do
    count=$((count + 1))
    if [[ "$file" == *.buildinfo || "$file" == *.changes || "$file" == SHA256SUMS ]] &&
        cmp -s <(comparable "$first/$file") <(comparable "$second/$file"); then
        if [[ "$file" == SHA256SUMS ]]; then
            log "$file: the same but for the lines of the .buildinfo, the .changes and the files left out"
        else
            log "$file: the same but for the build's own date, path and environment"
        fi
        continue
    fi
    if cmp -s "$first/$file" "$second/$file"; then
        log "$file: the same bytes ($(stat -c %s "$first/$file") bytes, sha256 $(sha256sum "$first/$file" | cut -c1-16)...)"
        continue
    fi
    rc=1
    log "FAIL: $file differs between ${names[0]} and ${names[1]}"
    unpack "$first/$file" "$work/unpacked/${names[0]}/$file"
    unpack "$second/$file" "$work/unpacked/${names[1]}/$file"
    diff -rq "$work/unpacked/${names[0]}/$file" "$work/unpacked/${names[1]}/$file" | sed 's/^/  /' || true
    if command -v diffoscope >/dev/null; then
        diffoscope --text "$work/diffoscope-$file.txt" "$first/$file" "$second/$file" \
            >/dev/null || true
        log "diffoscope's report: $work/diffoscope-$file.txt"
        head -n 60 "$work/diffoscope-$file.txt" | sed 's/^/  /'
    fi
done < <(LC_ALL=C comm -12 <(files "$first") <(files "$second"))
[[ $count -gt 0 ]] || { log "FAIL: nothing to compare"; exit 1; }
[[ $rc -ne 0 ]] || log "the same: $count files"
exit "$rc"
