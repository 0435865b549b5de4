#!/usr/bin/env bash
# Builds the Windows packages of a release from one source tree, as tools/release.sh ships them
# and tools/check-reproducible.sh compares them, so that the two cannot build differently:
#
#   tools/build-packages.sh SOURCE WINDOWS_BUILD OUT [-DSETTING=VALUE...]
#
# into OUT: the Windows zip, debug zip and MSI (SOURCE's tools/windows/package.sh, which signs
# when LUMENO_SIGN_PFX and LUMENO_SIGN_PASSWORD_FILE are set). The cross build is configured
# afresh, in Release with debugging information (for the debug zip; the shipped programs are
# stripped), without the tests, which are the test command's; the settings come after these,
# so that they can change them. It takes Qt for Windows from LUMENO_QT_WINDOWS_PREFIX, else
# from tools/windows/build-qt.sh (built once per machine). The caller sets SOURCE_DATE_EPOCH,
# the time zone and the umask it wants recorded. The Debian packages are tools/build-deb.sh's.
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 SOURCE WINDOWS_BUILD OUT [-DSETTING=VALUE...]" >&2; exit 2; }
src=${1:?} windows=${2:?} out=${3:?}
shift 3
settings=("$@")
fail() { echo "build-packages: FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/lib.sh"

jobs=${LUMENO_JOBS:-$(nproc)}
qt_prefix=$(qt_windows_prefix)
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DBUILD_TESTING=OFF)
mkdir -p "$out"

cmake --fresh -S "$src" -B "$windows" "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DLUMENO_QT_WINDOWS_PREFIX="$qt_prefix" "${settings[@]}"
cmake --build "$windows" -j "$jobs"
bash "$src/tools/windows/package.sh" "$windows" "$out"
for kind in .zip -debug.zip .msi; do
    ls "$out"/Lumeno_Opener_HTTP-*-windows-x86_64"$kind" >/dev/null 2>&1 ||
        fail "tools/windows/package.sh made no $kind in $out"
done
