#!/usr/bin/env bash
# Takes the pictures of the real window for the README and the operator's guide, for one
# platform, or checks that they still show the window:
#
#   tools/screenshot.sh [linux|windows] [BUILD_DIR]
#   tools/screenshot.sh check BUILD_DIR
#
# linux (the default), offscreen, from BUILD_DIR (default LUMENO_BUILD_DIR, else build):
#   docs/window.png            connected to the simulated controller on 127.0.0.1
#   docs/window-scale1.5.png   the same on a screen at 150 % (device-pixel ratio 1.5)
#   docs/window-scale2.png     the same at 200 %
#   docs/window-dark.png       the same at 100 % with a dark palette
#   docs/window-sample.png     filled from app/screenshot/sample_status.xml without any network
#   docs/guide/*.png           each state of docs/operator-guide.md (guide_pictures below)
# windows, from the cross build BUILD_DIR (default build-windows), configured when missing:
#   docs/window-windows.png    the cross-built program under Wine, with Qt's real Windows
#                              platform on an Xvfb display, connected to the cross-built
#                              simulator, also under Wine, on 127.0.0.1
# check, from the built programs in BUILD_DIR, nothing installed or built: takes the Linux
#   pictures again and compares each with the one in docs/ (window_screenshot --compare);
#   fails when one no longer shows the window. The test ui.pictures_show_the_window runs it.
#
# The pictures are taken by app/screenshot/window_screenshot, which puts 127.0.0.1 and the
# simulator's port into the window before it presses Connect, and saves the window as Qt draws
# it. Only that program and the simulator are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh

platform=linux
if [[ "${1:-}" == linux || "${1:-}" == windows || "${1:-}" == check ]]; then
    platform=$1
    shift
fi
[[ $# -le 1 && "${1:-}" != -* ]] || { echo "usage: $0 [linux|windows] [BUILD_DIR]" >&2; exit 2; }
targets=(window_screenshot lumeno-controller-sim)
mkdir -p docs

linux_pictures() {
    local build=${1:-${LUMENO_BUILD_DIR:-build}}
    tools/deps.sh run
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" -j "${LUMENO_JOBS:-$(nproc)}" --target "${targets[@]}"
    take_linux_pictures "$build"
}

# take_linux_pictures BUILD_DIR [--compare]: every Linux picture, written, or compared with the
# one in docs/ (then every picture is compared, and the status is 1 when any differs).
take_linux_pictures() {
    local build=$1 failed=0 mode=() done=wrote
    if [[ "${2:-}" == --compare ]]; then
        mode=(--compare)
        done=checked
    fi
    mkdir -p docs/guide
    export QT_QPA_PLATFORM=offscreen
    tool() {
        local out=${*: -1}
        if "$build/app/screenshot/window_screenshot" "${mode[@]}" "$@"; then
            echo "$done $out"
        else
            failed=1
        fi
    }
    tool app/screenshot/sample_status.xml docs/window-sample.png
    tool app/screenshot/alarm_status.xml docs/guide/alarm.png

    # The simulator picks a free loopback port and names it on its first line.
    log=$(mktemp)
    trap 'stop_sim; rm -f "$log"' EXIT
    start_sim "$log" "$build/sim/lumeno-controller-sim" --listen 127.0.0.1 --port 0
    shot() {
        local out=$1
        shift
        tool "$@" --connect "$SIM_PORT" "$out"
    }
    shot docs/window.png
    QT_SCALE_FACTOR=1.5 shot docs/window-scale1.5.png
    QT_SCALE_FACTOR=2 shot docs/window-scale2.png
    shot docs/window-dark.png --dark
    guide_pictures
    stop_sim
    # A gate that opens in a tenth of a second, for the picture of it open.
    start_sim "$log" "$build/sim/lumeno-controller-sim" --listen 127.0.0.1 --port 0 --travel 0.1
    shot docs/guide/open.png --press open --until Open
    stop_sim
    # Nothing listens on loopback port 1: the connection is refused, as by a controller that
    # is off.
    tool --connect 1 docs/guide/no-answer.png
    return "$failed"
}

# The operator's guide's pictures against the simulator (docs/operator-guide.md).
guide_pictures() {
    shot docs/guide/opening.png --press open
    shot docs/guide/relay.png --press relay1
    shot docs/guide/wrong-password.png --password wrong
}

windows_picture() {
    local build=${1:-build-windows} prefix
    tools/deps.sh windows
    prefix=$(qt_windows_prefix)
    export LUMENO_QT_WINDOWS_PREFIX="$prefix"
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
            -DLUMENO_QT_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
    fi
    cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target "${targets[@]}"
    build=$(cd "$build" && pwd)

    # Both programs run through wine-run.sh, which finds their DLLs; Qt's real Windows platform
    # draws the window, whatever platform this shell names.
    unset QT_QPA_PLATFORM
    export WINEPREFIX="$build/screenshot-wineprefix" WINEARCH=win64
    # Where the build puts its programs: the build folder's top, or beside their sources.
    local sim shot
    sim=$(find "$build" -name lumeno-controller-sim.exe -not -path '*/CMakeFiles/*' | head -n 1)
    shot=$(find "$build" -name window_screenshot.exe -not -path '*/CMakeFiles/*' | head -n 1)
    [[ -n "$sim" && -n "$shot" ]] || { echo "the programs are not in $build" >&2; exit 1; }
    export LUMENO_ROOT="$root" LUMENO_SIM="$sim" LUMENO_SHOT="$shot"
    # Written in the build folder first, so that only a picture taken now reaches docs/.
    export LUMENO_OUT="$build/window-windows.png"
    rm -f "$LUMENO_OUT"

    # shellcheck disable=SC2016 # expanded by the inner shell
    tools/on-xvfb.sh bash -c '
        set -euo pipefail
        source "$LUMENO_ROOT/tools/lib.sh"
        wine_run=$LUMENO_ROOT/tools/windows/wine-run.sh
        wineserver -p >/dev/null 2>&1 || true
        "$wine_run" wineboot >/dev/null 2>&1
        log=$(mktemp)
        trap "stop_sim; wineserver -k >/dev/null 2>&1 || true; rm -f \"\$log\"" EXIT
        # The simulator picks a free loopback port and names it on its first line.
        start_sim "$log" "$wine_run" "$LUMENO_SIM" --listen 127.0.0.1 --port 0
        "$wine_run" "$LUMENO_SHOT" --connect "$SIM_PORT" "$(winepath -w "$LUMENO_OUT")"
    '
    [[ -s "$LUMENO_OUT" ]] || { echo "no picture was written" >&2; exit 1; }
    cp "$LUMENO_OUT" docs/window-windows.png
    echo "wrote docs/window-windows.png"
}

case "$platform" in
    linux) linux_pictures "$@" ;;
    check) take_linux_pictures "${1:?usage: $0 check BUILD_DIR}" --compare ;;
    windows) windows_picture "$@" ;;
esac
