#!/usr/bin/env bash
# Renders ui/logo.png (224 x 46, RGBA) and ui/mainicon.ico (32 x 32, 24 bpp with a 1-bit mask)
# from tools/pictures/render_pictures.cpp. Run it after changing the design, then commit both.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$root/tools/pictures" -B "$build" -G Ninja >/dev/null
cmake --build "$build" >/dev/null
QT_QPA_PLATFORM=offscreen "$build/render_pictures" "$root/ui"
