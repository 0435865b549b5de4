#!/usr/bin/env bash
# Builds the packages of a release from one source tree, as tools/release.sh ships them and
# tools/check-reproducible.sh compares them, so that the two cannot build differently:
#
#   tools/build-packages.sh SOURCE LINUX_BUILD WINDOWS_BUILD OUT [-DSETTING=VALUE...]
#
# into OUT: the Debian package and its -dbgsym package (cpack), and the Windows zip, debug zip
# and MSI (SOURCE's tools/windows/package.sh, which signs when LUMENO_SIGN_PFX and
# LUMENO_SIGN_PASSWORD_FILE are set). Both builds are configured afresh, in Release with
# debugging information (for the -dbgsym package and the debug zip; the shipped programs are
# stripped), without the tests, which are the test command's; the settings go to both cmake
# runs and come after these, so that they can change them. The cross build takes Qt for Windows
# from LUMENO_QT_WINDOWS_PREFIX, else from tools/windows/build-qt.sh (built once per machine).
# The caller sets SOURCE_DATE_EPOCH, the time zone and the umask it wants recorded; cpack runs
# with umask 022, since the .deb's outer members take their modes from it.
set -euo pipefail
[[ $# -ge 4 ]] || { echo "usage: $0 SOURCE LINUX_BUILD WINDOWS_BUILD OUT [-DSETTING=VALUE...]" >&2; exit 2; }
src=${1:?} linux=${2:?} windows=${3:?} out=${4:?}
shift 4
settings=("$@")
fail() { echo "build-packages: FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/lib.sh"

jobs=${LUMENO_JOBS:-$(nproc)}
qt_prefix=$(qt_windows_prefix)
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DBUILD_TESTING=OFF)
mkdir -p "$out"

# The Debian package and its -dbgsym package.
cmake --fresh -S "$src" -B "$linux" "${common[@]}" "${settings[@]}"
cmake --build "$linux" -j "$jobs"
rm -rf "${linux:?}/package"
(umask 022; cpack --config "$linux/CPackConfig.cmake" -G DEB -B "$linux/package")
debs=("$linux"/package/*.deb "$linux"/package/*-dbgsym_*.ddeb)
[[ ${#debs[@]} -eq 2 && -f "${debs[0]}" && -f "${debs[1]}" ]] ||
    fail "cpack made no package and -dbgsym package in $linux/package"
cp "${debs[@]}" "$out/"

# The Windows packages, from the cross build.
cmake --fresh -S "$src" -B "$windows" "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DLUMENO_QT_WINDOWS_PREFIX="$qt_prefix" "${settings[@]}"
cmake --build "$windows" -j "$jobs"
bash "$src/tools/windows/package.sh" "$windows" "$out"
for kind in .zip -debug.zip .msi; do
    ls "$out"/Lumeno_Opener_HTTP-*-windows-x86_64"$kind" >/dev/null 2>&1 ||
        fail "tools/windows/package.sh made no $kind in $out"
done
