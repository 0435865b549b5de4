#!/usr/bin/env bash
# Builds everything and runs the whole test suite, part by part: the format check, the GCC
# build with its suite (the benchmarks built, not run), the same suite under AddressSanitizer
# and UBSan built by clang, the fuzz targets, the tests that meet the factory password built
# with another one, the Debian source package built in a clean system with its
# installed-package tests, the Windows build's suite under Wine (tools/test-windows.sh), two
# builds of the packages compared byte for byte (tools/check-reproducible.sh), and beside them
# all a newcomer's run on a Debian 12 and on a Debian 13 made afresh, with piuparts, and on the
# Debian 12 a release compared with this machine's (tools/check-fresh-debian.sh). Each part
# builds and tests on its own: a failing part does not stop the next one. A summary at the end
# names the failed parts; the exit status is non-zero when any failed. On a fresh Debian 12 or
# 13 machine it first installs what is missing (the Windows and release parts need Debian 12,
# where the Windows build's bytes are pinned).
# Every part that runs tests runs them through in_loopback (tools/lib.sh): in a network namespace
# that holds only loopback, so that no test can reach another address. Where the machine allows
# no namespace they run in its own network, with a note; with CI=true (.ci/run) they do not run.
#
#   tools/test.sh              every part
#   tools/test.sh gcc fuzz     only the parts named (format, gcc, asan, fuzz, password, debian,
#                              windows, reproducible, fresh, fresh13)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh

tools/deps.sh test bench || exit 1

# Parallel jobs of every build and test run: LUMENO_JOBS, else every core.
jobs=${LUMENO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
export LUMENO_ROOT="$root" LUMENO_JOBS="$jobs"

# The GCC build, warnings as errors, and its whole suite. The benchmarks are built with it so
# that they keep compiling; tools/bench.sh runs them.
gcc_suite() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENO_WERROR=ON \
        -DLUMENO_BUILD_BENCHMARKS=ON
    cmake --build build -j "$jobs"
    in_loopback ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
}

# The same suite under AddressSanitizer (leak checking included) and UBSan, built by the
# release's clang (its unversioned clang++: Debian 12 has 14, Debian 13 19).
san_flags=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" -DLUMENO_WERROR=ON)
asan_suite() {
    local supp="$root/tests/robust/sanitizers"
    cmake -S . -B build-asan -G Ninja "${san_flags[@]}" -DLUMENO_SANITIZE=ON
    cmake --build build-asan -j "$jobs"
    export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
    # Quoted, so that a folder with a blank in its path reaches the sanitiser whole.
    export LSAN_OPTIONS="suppressions='$supp/lsan.supp':print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1
    in_loopback ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900
}

# The fuzz targets, each run for a bounded time (docs/fuzzing.md).
fuzz_run() {
    cmake -S . -B build-fuzz -G Ninja "${san_flags[@]}" -DLUMENO_FUZZ=ON
    cmake --build build-fuzz -j "$jobs" --target lumeno_fuzz
    in_loopback ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs" --timeout 120
}

# The tests that meet the factory password, built with another one: the window's, the
# end-to-end ones and the soak's connects through the window against the simulator. The
# password holds a blank, an ampersand and a quote, which the layout, the request and the
# simulator must each carry as set.
password_suite() {
    cmake -S . -B build-password -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENO_WERROR=ON \
        '-DLUMENO_FACTORY_PASSWORD=Other pw&"1'
    cmake --build build-password -j "$jobs" --target tst_window tst_window_requests \
        tst_queued_input tst_with_simulator tst_soak lumeno-controller-sim tst_cli_program \
        lumeno-opener
    in_loopback ctest --test-dir build-password --output-on-failure -j "$jobs" --timeout 600 \
        -R '^(ui\.tst_window$|e2e\.|cli\.tst_cli_program$)'
    in_loopback build-password/tests/robust/tst_soak windowConnects --connects 100
}

# part NAME CMD [ARGS...]: one part of the suite. CMD (a program or a function of this script)
# runs in a subshell of its own with errexit on, so that its first failing command ends this
# part and only it; the outcome and the time go into the summary. With part names on the
# command line only those run.
selected=("$@")
failed=()
summary=()
ran=()
chosen() { [[ ${#selected[@]} -eq 0 || " ${selected[*]} " == *" $1 "* ]]; }
# outcome NAME STATUS START [TOOK]: the part's line in the summary; TOOK, in seconds, defaults
# to the time since START.
outcome() {
    local took=${4:-$((SECONDS - $3))} outcome=passed
    if [[ $2 -ne 0 ]]; then
        outcome=FAILED
        failed+=("$1")
    fi
    summary+=("$(printf '%-7s %-12s %5d s' "$outcome" "$1" "$took")")
    echo "=== part $1: $outcome in ${took} s"
}
part() {
    local name=$1 start=$SECONDS status=0
    shift
    chosen "$name" || return 0
    ran+=("$name")
    echo "=== part $name"
    (set -e; "$@")
    status=$?
    outcome "$name" "$status" "$start"
}

# beside NAME PROGRAM [ARGS...]: a part that runs beside the others, from here to the end:
# PROGRAM starts now in the background, in a process group of its own, its output in
# build-logs/NAME.log; the end of this script waits for it (collect) and gives it its line in
# the summary, and on a failure the end of its log. An interrupted run ends it as well.
declare -A beside_pid beside_start
beside() {
    local name=$1
    shift
    chosen "$name" || return 0
    ran+=("$name")
    mkdir -p build-logs
    echo "=== part $name: runs beside the others (log: build-logs/$name.log)"
    setsid "$@" >"build-logs/$name.log" 2>&1 </dev/null &
    beside_pid[$name]=$!
    beside_start[$name]=$(date +%s)
}
collect() {
    local name status
    for name in "${!beside_pid[@]}"; do
        status=0
        echo "=== part $name (beside the others): waiting for it"
        wait "${beside_pid[$name]}" || status=$?
        [[ $status -eq 0 ]] || tail -n 40 "build-logs/$name.log"
        # Its own time: until its last line, not until it was collected.
        outcome "$name" "$status" 0 "$(($(stat -c %Y "build-logs/$name.log") - beside_start[$name]))"
        unset "beside_pid[$name]"
    done
}
stop_beside() {
    local pid
    for pid in "${beside_pid[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null
    done
    exit 130
}
trap stop_beside INT TERM

# tell_beside NAME FOLDER: once part NAME has ended, build-logs/NAME.made tells the parts beside
# the others what it made: FOLDER when it passed, else "failed" (tools/lib.sh: await_part).
# The fresh part compares its release with this machine's, the reproducible part's first
# build; fresh13 takes the Debian package that the debian part built rather than building it
# again.
tell_beside() {
    local word=$2
    chosen "$1" || return 0
    [[ " ${failed[*]} " != *" $1 "* ]] || word=failed
    echo "$word" >"build-logs/$1.made.tmp" && mv "build-logs/$1.made.tmp" "build-logs/$1.made"
}
mkdir -p build-logs
rm -f build-logs/*.made
if chosen fresh && chosen reproducible; then
    export LUMENO_FRESH_HOST_RELEASE="$root/build-logs/reproducible.made"
fi
if chosen fresh13 && chosen debian; then
    export LUMENO_FRESH_DEB_PACKAGE="$root/build-logs/debian.made"
fi

# The parts, in this order. Add a part with one line here.
# A newcomer's run on a Debian 12 made afresh (tools/run.sh, the suite's format, gcc and asan
# parts, a release compared with this machine's, piuparts on its package): mostly waiting on
# the archive and dpkg, so it runs beside the others. The same on a Debian 13 made afresh but
# for the release, and piuparts there on the Debian 12 package.
beside fresh tools/check-fresh-debian.sh
beside fresh13 tools/check-fresh-debian.sh --release 13
part format tools/check-format.sh
part gcc gcc_suite
part asan asan_suite
part fuzz fuzz_run
part password password_suite
# The Debian source package of the commit built in a clean Debian 12 and checked by lintian,
# then its installed-package tests (debian/tests) in another one.
# The build says which commit it is of (.lumeno-commit, a dot file that a glob over the folder
# leaves out), so that the reproducible part takes it up only for that commit.
debian_package() {
    local commit
    commit=$(git rev-parse HEAD)
    rm -rf build-deb
    tools/build-deb.sh "$root" "$commit" build-deb
    echo "$commit" >build-deb/.lumeno-commit
    tools/check-autopkgtest.sh build-deb
}
part debian debian_package
tell_beside debian "$root/build-deb"
# The reproducibility check takes the debian part's build as its first Debian build, when
# that part passed, rather than making the same build again.
[[ " ${failed[*]} " == *" debian "* ]] || export LUMENO_REPRO_DEB_FIRST="$root/build-deb"
# The cross build under Wine, and the window against the Windows simulator.
part windows tools/test-windows.sh
# The release files built twice, as two builders on two machines would, compared byte for byte.
part reproducible tools/check-reproducible.sh
tell_beside reproducible "$root/build-reproducible/first/out"
collect

for name in "${selected[@]}"; do
    if [[ " ${ran[*]} " != *" $name "* ]]; then
        summary+=("$(printf '%-7s %-12s' FAILED "$name") (no such part)")
        failed+=("$name")
    fi
done
echo
echo "=== summary"
printf '  %s\n' "${summary[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "failed parts: ${failed[*]}"
    exit 1
fi
echo "every part passed"
