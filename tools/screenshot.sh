#!/usr/bin/env bash
# Takes the README's screenshots of the real window, offscreen:
#   docs/window.png            connected to the simulated controller on 127.0.0.1
#   docs/window-scale1.5.png   the same on a screen at 150 % (device-pixel ratio 1.5)
#   docs/window-scale2.png     the same at 200 %
#   docs/window-dark.png       the same at 100 % with a dark palette
#   docs/window-sample.png     filled from tools/screenshot/sample_status.xml without any network
# LUMENO_BUILD_DIR names the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh
build=${LUMENO_BUILD_DIR:-build}

tools/deps.sh run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target window_screenshot lumeno-controller-sim
mkdir -p docs
export QT_QPA_PLATFORM=offscreen

"$build/tools/screenshot/window_screenshot" tools/screenshot/sample_status.xml docs/window-sample.png
echo "wrote docs/window-sample.png"

# The simulator picks a free loopback port and names it on its first line.
log=$(mktemp)
trap 'stop_sim; rm -f "$log"' EXIT
start_sim "$log" "$build/sim/lumeno-controller-sim" --listen 127.0.0.1 --port 0
port=$SIM_PORT
shot() {
    local out=$1
    shift
    "$build/tools/screenshot/window_screenshot" "$@" --connect "$port" "$out"
    echo "wrote $out"
}
shot docs/window.png
QT_SCALE_FACTOR=1.5 shot docs/window-scale1.5.png
QT_SCALE_FACTOR=2 shot docs/window-scale2.png
shot docs/window-dark.png --dark
