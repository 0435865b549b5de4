#!/usr/bin/env bash
# Renders the program's pictures from ui/pictures/render_pictures.cpp. Run it after
# changing the design, then commit what it wrote:
#   ui/logo.png, ui/logo-dark.png          the window's logo (224 x 46, RGBA) for light and
#                                          dark palettes, with @2x and @3x variants
#   ui/mainicon.png                        the window icon (32 x 32, RGBA), @2x and @3x too
#   ui/mainicon.ico                        the Windows icon (32 x 32, 24 bpp with a 1-bit mask)
#   data/icons/hicolor/*/apps/org.lumeno.OpenerHTTP.{png,svg}
#                                          the desktop icon at 16 to 256 pixels and scalable
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mktemp -d)
trap 'rm -rf "${build:?}"' EXIT
cmake -S "$root/ui/pictures" -B "$build" -G Ninja >/dev/null
if ! log=$(cmake --build "$build" 2>&1); then echo "$log" >&2; exit 1; fi
QT_QPA_PLATFORM=offscreen "$build/render_pictures" "$root/ui" "$root/data/icons/hicolor"
