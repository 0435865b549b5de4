#!/usr/bin/env bash
# The Windows suite: cross-builds the whole project for 64-bit Windows with mingw-w64 (warnings
# as errors) in build-windows/, runs every test of that build under Wine, then runs the Linux
# window's end-to-end tests (from build/, which it builds when missing) against the Windows
# simulator under Wine, and checks the release files: the zip, the installer's life cycle and
# the signing. Qt for Windows comes from tools/windows/build-qt.sh, built once per machine.
# tools/test.sh runs this as its last suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh

tools/deps.sh test windows

# The part's temporary files go into a folder of its own under the caller's TMPDIR, its name
# with a blank: the checks of the zip and the installer, the signing and the displays under
# Wine show on every run that a blank in TMPDIR is carried through.
part_tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumeno windows.XXXXXX")
trap 'rm -rf "${part_tmp:?}"' EXIT
export TMPDIR="$part_tmp"

jobs=$(nproc)
qt_prefix=$(qt_windows_prefix)
export LUMENO_QT_WINDOWS_PREFIX="$qt_prefix"

# A tree configured against another Qt for Windows (an earlier build-qt.sh prefix) keeps that
# Qt's package folders in its cache: configure it afresh.
fresh=()
cached=$(cache_value build-windows Qt6_DIR)
[[ -z "$cached" || "$cached" == "$qt_prefix"/* ]] || fresh=(--fresh)
cmake "${fresh[@]}" -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENO_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DLUMENO_QT_WINDOWS_PREFIX="$qt_prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tools/windows/wine-run.sh"
cmake --build build-windows -j "$jobs"

# The Linux build whose end-to-end tests drive the Windows simulator.
if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENO_WERROR=ON
fi
cmake --build build -j "$jobs" --target tst_with_simulator

# Wine's own folder for this build, made on the first run (about ten seconds).
export WINEPREFIX="$root/build-windows/wine-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export QT_QPA_PLATFORM=offscreen
export LUMENO_ROOT="$root" LUMENO_JOBS="$jobs"

run_windows_suites() {
    local rc=0
    # Wine's server and background programs start here, with their output on /dev/null: the
    # first Wine program of a fresh server would otherwise hand them its output pipe, and
    # ctest would wait for that pipe to close.
    wineserver -p >/dev/null 2>&1
    wine wineboot >/dev/null 2>&1
    # Among them the UI Automation test (tests/ui_automation), which runs in a Wine prefix and
    # on an Xvfb display of its own, with its stand-in uiautomationcore.dll.
    ctest --test-dir "$LUMENO_ROOT/build-windows" --output-on-failure -j "$LUMENO_JOBS" \
        --timeout 900 || rc=1
    # The Linux window against the Windows simulator, which the tests start through Wine and
    # stop with a Ctrl+C (SIGINT through Wine), checking its closing line.
    LUMENO_SIM_COMMAND="\"$LUMENO_ROOT/tools/windows/wine-run.sh\" \"$LUMENO_ROOT/build-windows/lumeno-controller-sim.exe\"" \
        ctest --test-dir "$LUMENO_ROOT/build" -R '^e2e\.tst_with_simulator$' --output-on-failure \
        --timeout 300 || rc=1
    wineserver -k >/dev/null 2>&1 || true
    return "$rc"
}
export -f run_windows_suites
rc=0
in_loopback run_windows_suites || rc=1

# The release files (tools/windows/package.sh): the zip unpacked and started under Wine, its
# hardening and debug files; the installer's life cycle under Wine; the signing.
bash tools/windows/check-zip.sh build-windows || rc=1
# The same files' bills of materials against the SPDX 2.3 schema, and SHA256SUMS, as a release
# has them; the programs' links to the DLLs they load are in them.
version=$(cache_value build-windows CMAKE_PROJECT_VERSION)
rm -rf build-windows/bom-dist && mkdir -p build-windows/bom-dist
cp build-windows/check-zip/*.zip build-windows/check-zip/*.msi build-windows/bom-dist/ &&
    bash tools/spdx/finish-dist.sh build-windows/bom-dist "$version" &&
    /usr/bin/python3 tests/package/check_windows_bom.py build-windows/bom-dist/*-x86_64.zip.spdx.json \
        build-windows/bom-dist/*.msi.spdx.json || rc=1
bash tools/windows/check-msi.sh build-windows || rc=1
# The signed release against the unsigned files check-zip.sh made from the same build.
bash tools/windows/check-sign.sh build-windows build-windows/check-zip || rc=1
exit "$rc"
