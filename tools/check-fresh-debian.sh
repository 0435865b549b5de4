#!/usr/bin/env bash
# A newcomer's first run, on a Debian system made afresh from Debian's archive each time:
# mmdebstrap makes a minimal system (variant apt) of the release asked for, with one-line
# entries in its /etc/apt/sources.list, taken from the Debian entries of this machine's apt
# sources (tools/lib.sh: debian_system); the commit is cloned into it; there
# `tools/deps.sh test bench` installs what the suite needs, and then, with no network but
# loopback, `tools/test.sh` runs the release's parts there (Debian 12 and 13: format gcc asan,
# the sanitiser part's leak reports symbolised by the llvm that tools/deps.sh installs). This
# proves that tools/deps.sh names every package that the suite needs on
# that release and that no test leans on what this machine happens to have: every test that
# this commit registers here must be registered there too, and pass.
#   Debian 12, the release that the packages are built on: the Windows build's source-entry
#   step derives its deb-src entries there; then tools/release.sh makes a release there, as a
#   newcomer runs it, with the network, and piuparts checks its Debian package
#   (tools/check-piuparts.sh). The release must hold the same files as this machine's but for
#   its build record (the tools' versions it names are the new system's, the archive's
#   newest). It takes this machine's Qt for Windows (built once per machine by
#   tools/windows/build-qt.sh, or waited for while another part builds it), shown to the new
#   system read-only where its own tools/windows/build-qt.sh looks for it. This machine's
#   release is the one the test command's reproducible part makes first: the test command
#   names, in LUMENO_FRESH_HOST_RELEASE, the file that says what that part made once it has
#   ended (tools/lib.sh: await_part). Without that file named the release is made but not
#   compared, which the log says and which under CI=true fails.
#   Debian 13: piuparts installs the Debian 12 package as a release builds it
#   (tools/build-deb.sh) into a clean Debian 13, so that the one Linux package keeps
#   installing on both releases: the test command's debian part's build, named by
#   LUMENO_FRESH_DEB_PACKAGE in the same way, else one built here.
#
#   tools/check-fresh-debian.sh [--release 12|13] [COMMIT]
#                         (default: Debian 12 and HEAD; uncommitted changes are not built)
#
# The packages come from the archive every time; those that this machine's apt cache already
# holds are hard-linked into the new system's cache rather than downloaded again (apt still
# checks each against the archive's index). Work folder: build-fresh/ (Debian 12) or
# build-fresh-13/ (Debian 13) in this checkout, made afresh; the new system is deleted at the
# end (LUMENO_FRESH_KEEP=1 keeps it for a look), and its logs stay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh

log() { echo "check-fresh-debian: $*"; }
fail() { echo "check-fresh-debian: FAIL: $*" >&2; exit 1; }

# mmdebstrap's root mode, chroot and the mounts of the new system need root.
[[ $(id -u) -eq 0 ]] || fail "needs root (mmdebstrap --mode=root, chroot, mount)"
# This machine needs the suite's packages too: its own configure is the reference.
tools/deps.sh test bench chroot >/dev/null
release=12
if [[ "${1:-}" == --release ]]; then
    release=${2:?--release needs 12 or 13}
    shift 2
fi
codename=$(debian_codename "$release") || exit 2
# The parts of tools/test.sh that run there, and the work folder.
case "$codename" in
    bookworm) release=12; parts=(format gcc asan); work="$root/build-fresh" ;;
    trixie) release=13; parts=(format gcc asan); work="$root/build-fresh-13" ;;
esac
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
system="$work/system"
# Where the newcomer's clone lies inside the new system.
clone=/root/lumeno-opener-http

# The new system's mounts live in a mount namespace of their own and end with it, so none
# outlives a run; a removal still refuses to follow one that is left (piuparts's, after a kill).
remove_system() {
    unmounted "$system" || fail "something is still mounted under $system; not deleting it"
    rm -rf "${system:?}"
}
unmounted "$work" || fail "something is still mounted under $work; not deleting it"
rm -rf "${work:?}"
mkdir -p "$work"

# piuparts's clean system is made meanwhile, beside this one. At the end, whatever the outcome,
# that is waited for (it ends by itself within minutes) and the new system deleted.
export LUMENO_PIUPARTS_WORK="$work/piuparts" LUMENO_PIUPARTS_RELEASE=$release
tools/check-piuparts.sh --base >"$work/piuparts-base.log" 2>&1 &
base_pid=$!
x_pids=()
finish() {
    [[ ${#x_pids[@]} -eq 0 ]] || kill "${x_pids[@]}" 2>/dev/null || true
    wait "$base_pid" 2>/dev/null || true
    [[ "${LUMENO_FRESH_KEEP:-}" == 1 ]] || remove_system
}
trap finish EXIT

start=$SECONDS
# Its package lists and cache stay for tools/deps.sh there.
debian_system "$release" "$system" --skip=cleanup/apt >"$work/mmdebstrap.log" 2>&1 ||
    { tail -n 30 "$work/mmdebstrap.log" >&2; fail "mmdebstrap made no system (log: $work/mmdebstrap.log)"; }
[[ -x "$system/usr/bin/apt-get" && -f "$system/etc/debian_version" ]] ||
    fail "mmdebstrap left no Debian system in $system"
[[ "$(cut -d. -f1 "$system/etc/debian_version")" == "$release" ]] ||
    fail "the new system is Debian $(cat "$system/etc/debian_version"), not $release"
grep -q '^deb ' "$system/etc/apt/sources.list" || fail "the new system has no one-line apt entry"
log "the system made in $((SECONDS - start)) s ($(du -sh --exclude=var/cache "$system" | cut -f1))"

# The commit, cloned with this machine's git: the new system has only what tools/deps.sh
# installs.
git clone -q --no-checkout "$root" "$system$clone"
git -C "$system$clone" checkout -q --detach "$commit"

# in_chroot ROOT CMD [ARGS...]: runs CMD inside ROOT as root, with a /proc, /sys, /dev and /tmp
# of its own and a clean environment but for LUMENO_JOBS, in a PID namespace: whatever it
# starts ends with it. With LUMENO_CHROOT_DISPLAY (:N) CMD gets that X display of this
# machine's: its socket, bound into the new /tmp, and DISPLAY.
in_chroot() {
    local root=$1
    shift
    unshare --mount --pid --fork --kill-child -- bash -c '
        set -e
        root=$1; shift
        mount --make-rprivate /
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        display=()
        if [[ -n "${LUMENO_CHROOT_DISPLAY:-}" ]]; then
            socket=/tmp/.X11-unix/X${LUMENO_CHROOT_DISPLAY#:}
            mkdir -p "$root/tmp/.X11-unix"
            touch "$root$socket"
            mount --bind "$socket" "$root$socket"
            display=(DISPLAY="$LUMENO_CHROOT_DISPLAY")
        fi
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
            ${LUMENO_JOBS:+LUMENO_JOBS="$LUMENO_JOBS"} "${display[@]}" \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"' \
        in_chroot "$root" "$@"
}
export -f in_chroot

# What the Alt+F4 step looks at on the display $display, and what it prints when a step does
# not come: the windows and the focus there, openbox's and tools/run.sh's logs, and the
# processes of tools/run.sh's session ($run_pid).
wm_running() { DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
window_active() { [[ "$(DISPLAY=$display xdotool getactivewindow 2>/dev/null)" == "$window" ]]; }
window_shown() { DISPLAY=$display xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; }
x_report() {
    {
        echo "--- the display $display: window ${window:-none}," \
             "active $(DISPLAY=$display xdotool getactivewindow 2>&1 | tail -n 1)," \
             "focus $(DISPLAY=$display xdotool getwindowfocus 2>&1 | tail -n 1)"
        DISPLAY=$display xwininfo -root -tree 2>&1 | grep -F '"' | head -n 20
        [[ -z "$window" ]] || DISPLAY=$display xprop -id "$window" WM_STATE _NET_WM_STATE 2>&1
        echo "--- openbox's log:"
        tail -n 20 "$work/openbox.log"
        echo "--- tools/run.sh's log:"
        tail -n 20 "$work/run.log"
        if [[ -n "${run_pid:-}" ]]; then
            echo "--- its processes:"
            ps -s "$run_pid" -o pid,stat,etime,args | cut -c 1-160
        fi
    } >&2 || true
}

# The program's command, as a newcomer starts it first: with only what `tools/deps.sh run`
# installs (from the archive), tools/run.sh on the new system, with only loopback, builds the
# program and the simulator, starts the simulator on 127.0.0.1:8080 and then the window, on an
# X display of this machine's (Xvfb, and openbox to close a window as a desktop does). The
# window must show; closed as a user closes it (Alt+F4), the command must end, with status 0,
# and with it the simulator. Nothing in the window is pressed.
run_command() {
    local display="" window="" run_pid status=0 start=$SECONDS
    in_chroot "$system" bash -c "cd $clone && tools/deps.sh run" >"$work/run-deps.log" 2>&1 ||
        { tail -n 30 "$work/run-deps.log" >&2; fail "tools/deps.sh run failed there (log: $work/run-deps.log)"; }
    # Xvfb picks a free display and writes its number into the file, which exists before it
    # starts. -noreset: by default an X server resets when its last client leaves, and refuses
    # a client that comes meanwhile. The look for openbox below is a client that leaves; on a
    # busy machine openbox came during the reset that followed five times in some 550 starts,
    # and failed to start.
    : >"$work/display"
    Xvfb -displayfd 5 -nolisten tcp -noreset -screen 0 1024x768x24 5>"$work/display" >"$work/xvfb.log" 2>&1 &
    x_pids+=($!)
    for _ in $(seq 100); do
        display=$(head -n 1 "$work/display")
        [[ -z "$display" ]] || break
        sleep 0.1
    done
    [[ "$display" =~ ^[0-9]+$ ]] || { cat "$work/xvfb.log" >&2; fail "Xvfb gave no display"; }
    display=:$display
    # It must answer both ways the check reaches it: this machine's tools, and its socket file,
    # which the new system is given.
    [[ -S /tmp/.X11-unix/X${display#:} ]] && DISPLAY=$display xprop -root >/dev/null 2>&1 ||
        { cat "$work/xvfb.log" >&2; fail "the display $display of Xvfb does not answer"; }
    # With --debug openbox logs what it does with the keyboard, which is awaited below.
    DISPLAY=$display openbox --debug --sm-disable >"$work/openbox.log" 2>&1 &
    x_pids+=($!)
    # The window manager is what closes the window on Alt+F4: it must run before the window
    # shows.
    for _ in $(seq 300); do wm_running && break; sleep 0.2; done
    wm_running || { x_report; fail "openbox did not start on the display $display"; }
    # xdotool's keys come from the X server's test keyboard, not from the display's own. On the
    # first of them the server tells every client that the keyboard changed; openbox then lets
    # go of its keys (Alt+F4 among them) and takes them again, and a key that comes meanwhile
    # reaches the window, unseen by openbox. On a busy machine that lost the first Alt+F4. So a
    # lone Shift goes first, now, long before the window shows, and openbox's word that it saw
    # the change (it takes its keys again straight after) is awaited.
    DISPLAY=$display xdotool key shift
    for _ in $(seq 300); do
        grep -q 'Reloading keyboard bindings' "$work/openbox.log" && break
        sleep 0.2
    done
    grep -q 'Reloading keyboard bindings' "$work/openbox.log" ||
        log "openbox said nothing of its keys within a minute after the first key; going on"
    # In a process group of its own, which a failure below ends whole.
    # shellcheck disable=SC2016 # expanded by the inner shell
    LUMENO_CHROOT_DISPLAY=$display setsid bash -c 'source "$1/tools/lib.sh" && shift && in_loopback in_chroot "$@"' \
        run "$root" "$system" bash -c "cd $clone && tools/run.sh" >"$work/run.log" 2>&1 &
    run_pid=$!
    # The build comes first: up to 15 minutes on a busy 2-core machine.
    for _ in $(seq 1800); do
        window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Lumeno Opener HTTP$' 2>/dev/null |
                 head -n 1) || true
        [[ -z "$window" ]] || break
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.5
    done
    [[ -n "$window" ]] || { kill -- "-$run_pid" 2>/dev/null; tail -n 30 "$work/run.log" >&2
        fail "tools/run.sh showed no window there (log: $work/run.log)"; }
    # Alt+F4 closes the window that has the focus. xdotool's own wait for it (windowactivate
    # --sync) gives up without a word after 15 s, which a busy machine can take: this one asks
    # again each second, for at most a minute.
    for _ in $(seq 60); do
        window_active && break
        DISPLAY=$display xdotool windowactivate "$window" 2>/dev/null || true
        for _ in $(seq 5); do window_active && break; sleep 0.2; done
    done
    window_active || { x_report; kill -- "-$run_pid"; fail "the window there never got the focus"; }
    DISPLAY=$display xdotool key --clearmodifiers alt+F4
    for _ in $(seq 300); do window_shown || break; sleep 0.2; done
    window_shown && { x_report; kill -- "-$run_pid"; fail "the window there did not close on Alt+F4"; }
    for _ in $(seq 300); do
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -0 "$run_pid" 2>/dev/null &&
        { x_report; kill -- "-$run_pid"; fail "the window there closed, but tools/run.sh did not end"; }
    wait "$run_pid" || status=$?
    # Both end before the check goes on, so that none of their files outlives them.
    kill "${x_pids[@]}" 2>/dev/null || true
    wait "${x_pids[@]}" 2>/dev/null || true
    x_pids=()
    [[ $status -eq 0 ]] || { tail -n 30 "$work/run.log" >&2; fail "tools/run.sh ended with status $status there"; }
    grep -q '^Simulated controller on 127.0.0.1:8080' "$work/run.log" ||
        fail "tools/run.sh started no simulator there (log: $work/run.log)"
    log "tools/run.sh there: built, the window shown and closed, in $((SECONDS - start)) s"
}
run_command

# The packages, from the archive (this part needs the network).
start=$SECONDS
in_chroot "$system" bash -c "cd $clone && tools/deps.sh test bench" >"$work/deps.log" 2>&1 ||
    { tail -n 30 "$work/deps.log" >&2; fail "tools/deps.sh test bench failed there (log: $work/deps.log)"; }
log "tools/deps.sh test bench in $((SECONDS - start)) s"

# The Windows build's source-entry step (tools/windows/build-qt.sh, without building Qt) on the
# new system's one-line /etc/apt/sources.list: deb-src entries derived from it by
# tools/windows/deb-src-entries.sh, read by apt into a configuration of their own as build-qt.sh
# does, must offer the source of the qt6-base that tools/deps.sh installed there.
qt_sources() {
    set -euo pipefail
    local out=/tmp/qt-sources version
    local apt=(-o "Dir::Etc::SourceList=$out/sources.list" -o "Dir::Etc::SourceParts=$out/sources.list.d"
               -o "Dir::State::Lists=$out/lists" -o "Dir::Cache=$out/cache")
    mkdir -p "$out/lists/partial" "$out/cache/archives/partial"
    tools/windows/deb-src-entries.sh /etc/apt "$out"
    grep -h '^deb-src ' "$out/sources.list" "$out"/sources.list.d/*.list 2>/dev/null || true
    apt-get "${apt[@]}" update -qq
    version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
    apt-cache "${apt[@]}" showsrc qt6-base | grep -qx "Version: $version" ||
        { echo "the derived deb-src entries offer no qt6-base $version as source" >&2; exit 1; }
    echo "qt6-base $version offered as source"
}
# The Windows build runs on Debian 12 only (its bytes are pinned there), so only there.
if [[ $release == 12 ]]; then
    # mmdebstrap wrote one-line entries only, so this is the one-line path.
    compgen -G "$system/etc/apt/sources.list.d/*.sources" >/dev/null &&
        fail "the new system has deb822 sources too; the one-line path would go untried"
    in_chroot "$system" bash -c "cd $clone && $(declare -f qt_sources) && qt_sources" \
        >"$work/qt-sources.log" 2>&1 ||
        { cat "$work/qt-sources.log" >&2; fail "the Windows build's source-entry step failed there"; }
    grep -q '^deb-src ' "$work/qt-sources.log" ||
        fail "the Windows build's source-entry step derived no one-line deb-src entry there"
    log "the Windows build's source-entry step: $(tail -n 1 "$work/qt-sources.log")"
fi

# The suite, as a newcomer runs it, with only loopback from here on.
start=$SECONDS
in_loopback in_chroot "$system" bash -c "cd $clone && tools/test.sh ${parts[*]}" \
    >"$work/suite.log" 2>&1 || true
log "tools/test.sh ${parts[*]} in $((SECONDS - start)) s"
grep -q '^every part passed$' "$work/suite.log" ||
    { grep -E '^(=== |  (passed|FAILED) )|tests failed|\*\*\*Failed|Failed +[0-9]' "$work/suite.log" >&2
      fail "the suite failed on the new system (log: $work/suite.log)"; }

# Every test that this commit registers on this machine ran there too: a package missing from
# tools/deps.sh leaves a test unregistered (each says so at configure time) rather than failing.
list_tests() { sed -n -E 's/^  Test +#[0-9]+: (.*)$/\1/p' | sort; }
in_chroot "$system" ctest --test-dir "$clone/build" -N | list_tests >"$work/tests-there.txt"
git clone -q --shared --no-checkout "$root" "$work/here"
git -C "$work/here" checkout -q --detach "$commit"
cmake -S "$work/here" -B "$work/here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMENO_WERROR=ON -DLUMENO_BUILD_BENCHMARKS=ON >"$work/configure-here.log"
ctest --test-dir "$work/here/build" -N | list_tests >"$work/tests-here.txt"
[[ -s "$work/tests-here.txt" ]] || fail "this machine's configure registered no test"
missing=$(comm -23 "$work/tests-here.txt" "$work/tests-there.txt")
[[ -z "$missing" ]] || { sed 's/^/  /' <<<"$missing" >&2
    fail "these tests are registered here but not on the new system (a package missing from tools/deps.sh?)"; }
# The gcc part's summary: its build is the one listed above (the asan part's registers fewer).
ran=$(sed -n '/^=== part gcc$/,/^=== part gcc:/p' "$work/suite.log" |
      grep -E -o '[0-9]+% tests passed, 0 tests failed out of [0-9]+' | tail -n 1)
[[ "${ran##* }" == "$(wc -l <"$work/tests-there.txt")" ]] ||
    fail "ctest's summary on the new system ('$ran') is not all of its $(wc -l <"$work/tests-there.txt") tests"
log "all $(wc -l <"$work/tests-there.txt") tests passed on the new system"

wait "$base_pid" || { base_pid=""; cat "$work/piuparts-base.log" >&2; fail "piuparts's clean system was not made"; }
if [[ $release == 13 ]]; then
    # The Debian 12 package as a release builds it (tools/build-deb.sh): the test command's
    # debian part's build of this commit, once that part has ended, else built here; piuparts
    # on it in a clean Debian 13.
    package_dir=""
    if [[ -n "${LUMENO_FRESH_DEB_PACKAGE:-}" ]]; then
        if made=$(await_part "$LUMENO_FRESH_DEB_PACKAGE") &&
            [[ "$(cat "$made/.lumeno-commit" 2>/dev/null)" == "$commit" ]]; then
            package_dir=$made
            log "the Debian 12 package: the debian part's build in $made"
        else
            log "the debian part built no package of $commit: building it here"
        fi
    fi
    if [[ -z "$package_dir" ]]; then
        start=$SECONDS
        package_dir="$work/package"
        tools/build-deb.sh "$work/here" "$commit" "$package_dir" >"$work/package.log" 2>&1 ||
            { tail -n 30 "$work/package.log" >&2; fail "the Debian 12 package was not built here (log: $work/package.log)"; }
        log "the Debian 12 package built here in $((SECONDS - start)) s"
    fi
    debs=("$package_dir"/lumeno-opener-http_*_amd64.deb)
    [[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "no single Debian package in $package_dir"
    cp "${debs[0]}" "$work/"
    tools/check-piuparts.sh --prepared "$work/${debs[0]##*/}"
    exit 0
fi

# A release made there by tools/release.sh, with the network (it installs its packages and
# builds the Debian packages in a clean system made from the archive), against this machine's
# Qt for Windows bound read-only where the new system's build-qt.sh looks for it: the same
# Qt version, since both take the archive's qt6-base-dev.
host_qt=$(qt_windows_prefix) || fail "this machine has no Qt for Windows for the release there"
there_qt=$(in_chroot "$system" bash -c "cd $clone && tools/windows/build-qt.sh --print-prefix" | tail -n 1)
[[ "${there_qt##*/}" == "${host_qt##*/}" ]] ||
    fail "the new system looks for Qt for Windows as ${there_qt##*/}, this machine has ${host_qt##*/} (another qt6-base-dev?)"
start=$SECONDS
# The bind lives in a mount namespace of its own, which in_chroot's (exported above) inherits.
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount -- bash -c '
    set -e
    mkdir -p "$1$2"
    mount --bind "$3" "$1$2"
    mount -o remount,bind,ro "$1$2"
    in_chroot "$1" bash -c "$4"' bind_qt \
    "$system" "$there_qt" "$host_qt" "cd $clone && tools/release.sh" >"$work/release.log" 2>&1 ||
    { tail -n 40 "$work/release.log" >&2; fail "tools/release.sh failed there (log: $work/release.log)"; }
rm -rf "$work/dist"
cp -a "$system$clone/dist" "$work/dist"
log "tools/release.sh there in $((SECONDS - start)) s: $(find "$work/dist" -type f | wc -l) files"

# piuparts on the Debian package of that release.
debs=("$work"/dist/lumeno-opener-http_*_amd64.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "the release there holds no single Debian package"
tools/check-piuparts.sh --prepared "${debs[0]}"

# This machine's release, once the reproducible part has made it.
if [[ -z "${LUMENO_FRESH_HOST_RELEASE:-}" ]]; then
    log "NOT compared: no release of this machine named (LUMENO_FRESH_HOST_RELEASE;" \
        "tools/test.sh fresh reproducible makes one and compares)"
    [[ "${CI:-}" != true ]] || fail "under CI=true the release made there must be compared with this machine's"
    exit 0
fi
start=$SECONDS
host_dist=$(await_part "$LUMENO_FRESH_HOST_RELEASE") ||
    fail "this machine's release (the reproducible part) failed: nothing to compare the release made there with"
log "this machine's release: $host_dist (waited $((SECONDS - start)) s)"
# The build records name each builder's tools: their differences are shown, not judged.
for record in "$host_dist"/*-buildinfo.txt; do
    diff -u --label "this machine" --label "the new system" "$record" "$work/dist/${record##*/}" |
        sed -n 's/^\([-+][^-+].*\)$/  record: \1/p' || true
done
tools/compare-dist.sh --names "this machine" "the new system" --except '*-buildinfo.txt' \
    "$host_dist" "$work/dist" "$work/compare" ||
    fail "the release made there differs from this machine's (above; build-fresh/compare/)"
log "the release made there holds the same files as this machine's but for the build record"
