#!/usr/bin/env bash
# Takes the README's screenshot: starts the real window offscreen, fills it from the sample
# status document tests/ui/sample_status.xml (handed to the display directly, no network) and
# saves docs/window.png. LUMENO_BUILD_DIR names the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${LUMENO_BUILD_DIR:-build}

tools/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target window_screenshot
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$build/tests/ui/window_screenshot" tests/ui/sample_status.xml docs/window.png
echo "wrote docs/window.png"
