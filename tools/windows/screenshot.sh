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
build=${1:-build-windows}

for tool in wine:wine xvfb-run:xvfb xauth:xauth; do
    command -v "${tool%%:*}" >/dev/null ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${tool#*:}" >/dev/null
done
prefix=$(tools/windows/build-qt.sh | tail -n 1)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DLUMENO_QT_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
    --target window_screenshot lumeno-controller-sim
build=$(cd "$build" && pwd)
mkdir -p docs

# The DLLs from where the build found them: Qt's, and the compiler's runtime.
export WINEPREFIX="$build/screenshot-wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
dirs=("$prefix/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
winepath=""
for dir in "${dirs[@]}"; do
    winepath+="${winepath:+;}Z:${dir//\//\\}"
done
export WINEPATH="$winepath"
# Where the build puts its programs: the build folder's top, or beside their sources.
find_program() {
    find "$build" -name "$1" -not -path '*/CMakeFiles/*' | head -n 1
}
sim=$(find_program lumeno-controller-sim.exe)
shot=$(find_program window_screenshot.exe)
[[ -n "$sim" && -n "$shot" ]] || { echo "the programs are not in $build" >&2; exit 1; }
export LUMENO_SIM="$sim" LUMENO_SHOT="$shot" LUMENO_OUT="$root/docs/window-windows.png"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -uo pipefail
    wineserver -p >/dev/null 2>&1
    wine wineboot >/dev/null 2>&1
    log=$(mktemp)
    # The simulator picks a free loopback port and names it on its first line.
    wine "$LUMENO_SIM" --listen 127.0.0.1 --port 0 >"$log" 2>&1 &
    sim=$!
    trap "kill $sim 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true; rm -f $log" EXIT
    port=""
    for _ in $(seq 100); do
        port=$(tr -d "\r" <"$log" | sed -n "1s/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p")
        [[ -n "$port" ]] && break
        sleep 0.1
    done
    [[ -n "$port" ]] || { echo "the simulator did not start:" >&2; cat "$log" >&2; exit 1; }
    wine "$LUMENO_SHOT" --connect "$port" "$(winepath -w "$LUMENO_OUT")"
'
[[ -s docs/window-windows.png ]] || { echo "no picture was written" >&2; exit 1; }
echo "wrote docs/window-windows.png"
