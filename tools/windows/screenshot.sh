#!/usr/bin/env bash
# Takes the README's screenshot of the Windows build: docs/window-windows.png, the window of
# the cross-built program under Wine, with Qt's real Windows platform on an Xvfb display,
# connected to the cross-built simulator, also under Wine, on 127.0.0.1.
#   tools/windows/screenshot.sh [CROSS_BUILD_DIR]      (default: build-windows)
# The picture is taken by tools/screenshot/window_screenshot, which puts 127.0.0.1 and the
# simulator's port into the window before it presses Connect, and saves the window as Qt
# draws it. The cross build is configured when missing; only the two programs are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source tools/lib.sh
build=${1:-build-windows}

tools/deps.sh windows
prefix=$(qt_windows_prefix)
export LUMENO_QT_WINDOWS_PREFIX="$prefix"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DLUMENO_QT_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
    --target window_screenshot lumeno-controller-sim
build=$(cd "$build" && pwd)
mkdir -p docs

# Both programs run through wine-run.sh, which finds their DLLs; Qt's real Windows platform
# draws the window, whatever platform this shell names.
unset QT_QPA_PLATFORM
export WINEPREFIX="$build/screenshot-wineprefix" WINEARCH=win64
# Where the build puts its programs: the build folder's top, or beside their sources.
find_program() {
    find "$build" -name "$1" -not -path '*/CMakeFiles/*' | head -n 1
}
sim=$(find_program lumeno-controller-sim.exe)
shot=$(find_program window_screenshot.exe)
[[ -n "$sim" && -n "$shot" ]] || { echo "the programs are not in $build" >&2; exit 1; }
export LUMENO_ROOT="$root" LUMENO_SIM="$sim" LUMENO_SHOT="$shot"
export LUMENO_OUT="$root/docs/window-windows.png"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -euo pipefail
    source "$LUMENO_ROOT/tools/lib.sh"
    wine_run=$LUMENO_ROOT/tools/windows/wine-run.sh
    wineserver -p >/dev/null 2>&1 || true
    "$wine_run" wineboot >/dev/null 2>&1
    log=$(mktemp)
    trap "stop_sim; wineserver -k >/dev/null 2>&1 || true; rm -f $log" EXIT
    # The simulator picks a free loopback port and names it on its first line.
    start_sim "$log" "$wine_run" "$LUMENO_SIM" --listen 127.0.0.1 --port 0
    "$wine_run" "$LUMENO_SHOT" --connect "$SIM_PORT" "$(winepath -w "$LUMENO_OUT")"
'
[[ -s docs/window-windows.png ]] || { echo "no picture was written" >&2; exit 1; }
echo "wrote docs/window-windows.png"
