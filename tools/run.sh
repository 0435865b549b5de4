#!/usr/bin/env bash
# Builds the program, installing what is missing on a fresh Debian 12 machine, and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Lumeno_Opener_HTTP
exec build/app/Lumeno_Opener_HTTP "$@"
