#!/usr/bin/env bash
# Follows docs/reproducible.md's "Rebuilding a release elsewhere" as a second builder would, on
# a minimal Debian 12 made afresh, and checks that the rebuild equals the release:
#
#   tools/check-rebuild-recipe.sh [RELEASE]     # as root; RELEASE: a release folder (dist/)
#
# Without RELEASE it first makes the release of HEAD (tools/release.sh in a clone of it). The
# commands are the sh blocks of that section of the document, run as written: the first as
# root, the others as the user builder (useradd -m, bash) in one login shell, with the
# release's files in ~builder/release/ and a bare clone of this repository at /srv/lumeno.git
# in the place of "<the project's repository>". Qt for Windows is built there in the builder's
# own cache. The system is a folder (debian_system in tools/lib.sh, variant apt) entered with
# pivot_root in mount and process namespaces of its own, with this machine's network (apt
# needs the archive); unlike a chroot, that lets the builder make the user namespace in which
# mmdebstrap builds the Debian packages. Work and log in build-rebuild-recipe/; the system is
# removed at the end.
#
# The verdict reads the last step's comparison: every file the same both ways but those that
# the document says always differ (.buildinfo, .changes, SHA256SUMS) and the build record,
# which may differ only in the packages the first step named as no longer offered (and, with
# base-files, in Debian-Release); the .buildinfo files' package lists the same. With 6 jobs
# (LUMENO_JOBS, LUMENO_QT_BUILD_JOBS) it takes about 7 minutes given a release, 8 making one; it
# is not part of the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh
log() { echo "rebuild-recipe: $*"; }
fail() { echo "rebuild-recipe: FAIL: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || fail "run it as root (it makes and enters a Debian system)"
[[ $# -le 1 ]] || { echo "usage: $0 [RELEASE]" >&2; exit 2; }
doc=docs/reproducible.md
jobs=${LUMENO_JOBS:-$(nproc)}
qt_jobs=${LUMENO_QT_BUILD_JOBS:-$jobs}

work="$root/build-rebuild-recipe"
system="$work/system"
if findmnt -rn -o TARGET | grep -qF "$system"; then
    fail "something is mounted under $system"
fi
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "${system:?}"' EXIT

# block N: the Nth sh block of the recipe, its indentation removed and the repository filled in.
block() {
    awk -v n="$1" '
        /^## / { inside = ($0 == "## Rebuilding a release elsewhere") }
        inside && /^ *```sh$/ { count++; on = (count == n); next }
        inside && /^ *```$/ { on = 0; next }
        on { sub(/^   /, ""); gsub(/<the project.s repository>/, "/srv/lumeno.git"); print }' "$doc"
}
for n in 1 2 3 4 5; do
    [[ -n "$(block "$n")" ]] || fail "$doc's recipe has no step $n as an sh block"
done
[[ -z "$(block 6)" ]] || fail "$doc's recipe has more sh blocks than its five steps"

# enter COMMAND...: runs COMMAND as root in the system, in an environment of its own.
enter() {
    unshare --mount --pid --fork --propagation private -- bash -ec '
        system=$1 jobs=$2 qt_jobs=$3
        shift 3
        mount --bind "$system" "$system"
        mount -t proc proc "$system/proc"
        mount -t sysfs sysfs "$system/sys"
        mount --rbind /dev "$system/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$system/tmp"
        mkdir -p "$system/.old-root"
        cd "$system"
        pivot_root . .old-root
        cd /
        # The system need not hold umount (the package mount is not essential): the old root'\''s
        # own, with its own libraries.
        /.old-root/lib64/ld-linux-x86-64.so.2 --library-path /.old-root/lib/x86_64-linux-gnu \
            /.old-root/usr/bin/umount -l /.old-root
        rmdir /.old-root
        exec env -i TERM=dumb HOME=/root LUMENO_JOBS="$jobs" LUMENO_QT_BUILD_JOBS="$qt_jobs" \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"' \
        enter "$system" "$jobs" "$qt_jobs" "$@"
}

step_log="$work/recipe.log"
# run_step TITLE COMMAND...: runs a step, its commands echoed, into the log.
run_step() {
    local title=$1 start=$SECONDS status=0
    shift
    log "$title"
    echo "== $title" >>"$step_log"
    "$@" >>"$step_log" 2>&1 || status=$?
    log "  $((SECONDS - start)) s, status $status"
    return "$status"
}

release=${1:-}
if [[ -z "$release" ]]; then
    git clone -q "$root" "$work/source"
    git -C "$work/source" checkout -q --detach "$(git rev-parse HEAD)"
    run_step "the release of HEAD ($(git rev-parse --short HEAD)), in a clone" \
        env LUMENO_JOBS="$jobs" "$work/source/tools/release.sh" ||
        fail "the release failed (log: $step_log)"
    release="$work/source/dist"
fi
release=$(cd "$release" && pwd)
ls "$release"/lumeno-opener-http-*-buildinfo.txt >/dev/null 2>&1 || fail "no build record in $release"

run_step "a minimal Debian 12 at $system" debian_system 12 "$system" --skip=cleanup/apt ||
    fail "could not make the system (log: $step_log)"
enter useradd -m -s /bin/bash builder
mkdir "$system/home/builder/release"
cp -p "$release"/* "$system/home/builder/release/"
enter chown -R builder:builder /home/builder/release
git clone -q --bare "$root" "$system/srv/lumeno.git"
commit=$(sed -n 's/^Commit: //p' "$release"/lumeno-opener-http-*-buildinfo.txt)
git -C "$system/srv/lumeno.git" cat-file -e "${commit:-none}^{commit}" 2>/dev/null ||
    fail "the release's commit '$commit' is on no branch of this repository"
# The stand-in for the project's repository is root's: every user may read it.
printf '[safe]\n\tdirectory = /srv/lumeno.git\n' >"$system/etc/gitconfig"
enter su builder -c 'unshare --user --map-root-user true' ||
    fail "the builder cannot make a user namespace in the system"

block 1 >"$work/root-step.sh"
for n in 2 3 4; do block "$n"; done >"$work/builder-steps.sh"
# The comparison's commands, one to a line (a line ending in a backslash goes on), each after a
# line of its own in the output, so that the verdict tells their differences apart.
mapfile -t compare < <(block 5 | awk '{ line = line $0 } /\\$/ { sub(/\\$/, "", line); next }
    { print line; line = "" }')
[[ ${#compare[@]} -eq 3 && "${compare[0]}" == *-buildinfo.txt\ dist/* &&
   "${compare[1]}" == *.buildinfo* && "${compare[2]}" == *sha256sum* ]] ||
    fail "step 5 is no longer the record's, the .buildinfo files' and the checksums' diff;" \
        "update the verdict of $0 to it"
for n in 0 1 2; do
    printf 'echo "=== comparison %d"\n%s\n' "$n" "${compare[$n]}"
done >"$work/compare.sh"

run_step "step 1, as root" enter bash -ex <"$work/root-step.sh" ||
    fail "step 1 failed (log: $step_log)"
run_step "steps 2 to 4, as builder" \
    enter su - builder -w LUMENO_JOBS,LUMENO_QT_BUILD_JOBS -c "bash -ex" <"$work/builder-steps.sh" ||
    fail "steps 2 to 4 failed (log: $step_log)"
# Step 5, in the checkout as the recipe says; its diffs exit 1 when they find a difference, so
# the verdict reads their output.
enter su - builder -c "cd ~/lumeno-opener-http && bash" <"$work/compare.sh" \
    >"$work/compare.txt" 2>&1 || true
{ echo "== step 5, as builder"; cat "$work/compare.txt"; } >>"$step_log"
# section N: the output of the Nth comparison.
section() {
    awk -v n="$1" '/^=== comparison [0-9]+$/ { on = ($3 == n); next } on' "$work/compare.txt"
}

# The verdict. The files whose SHA-256 lines the last diff names:
mapfile -t differing < <(section 2 | sed -n 's/^[<>] [0-9a-f]\{64\}  //p' | LC_ALL=C sort -u)
mapfile -t not_offered < <(sed -n 's/^install-recorded: not offered: \([^ ]*\) .*/\1/p' "$step_log")
faults=()
for file in "${differing[@]}"; do
    case "$file" in
        *.buildinfo | *.changes | SHA256SUMS | lumeno-opener-http-*-buildinfo.txt) ;;
        *) faults+=("$file differs or is on one side only") ;;
    esac
done
# Each differing line of the record names a package that was not offered (its
# Installed-Build-Depends and Package-Sources lines), or is Debian-Release with base-files.
while IFS= read -r line; do
    name=$(sed -E 's/^[<>] Debian-Release:.*/base-files/; s/^[<>]  ?([^ ]+).*/\1/' <<<"$line")
    [[ " ${not_offered[*]} " == *" $name "* ]] || faults+=("the record differs in: ${line:2}")
done < <(section 0 | grep '^[<>] ' || true)
! section 1 | grep -q '^[<>] ' || faults+=("the two .buildinfo files list other packages")
section 2 | grep -q . || faults+=("the checksums' comparison printed nothing")
grep -q "^No such file\|cannot access\|: No such" "$work/compare.txt" &&
    faults+=("the comparison missed a file: $(grep -m 1 'No such\|cannot access' "$work/compare.txt")")
log "not offered by the archive (at this machine's version): ${not_offered[*]:-none}"
log "files that differ: ${differing[*]:-none}"
if [[ ${#faults[@]} -gt 0 ]]; then
    printf 'rebuild-recipe: FAIL: %s\n' "${faults[@]}" >&2
    fail "the rebuild does not equal the release as $doc says (log: $step_log)"
fi
log "the rebuild equals the release in every file but those that always differ and the record's" \
    "lines of packages not offered (log: $step_log)"
