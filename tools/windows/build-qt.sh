#!/usr/bin/env bash
# Builds qtbase for 64-bit Windows (mingw-w64, posix threads) from Debian's source package, once
# per machine, into a cache outside the source tree. The version is the host's qt6-base-dev, so
# that the host's moc, uic and rcc fit the cross-built libraries.
#
#   prefix=$(tools/windows/build-qt.sh)     # the install prefix is the last line of stdout
#   tools/windows/build-qt.sh --print-prefix   # only where that prefix is, building nothing
#
# Everything else goes to stderr. When the prefix holds its stamp the script does nothing but
# print it. An interrupted run leaves no stamp; the next run starts that version afresh.
#
# Environment:
#   LUMENO_QT_WINDOWS_CACHE  cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/lumeno-opener-http)
#   LUMENO_QT_BUILD_JOBS     parallel build jobs (default: the number of cores)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
toolchain="$(cd "$here/../../cmake" && pwd)/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32

log() { echo "build-qt: $*" >&2; }
die() { log "$*"; exit 1; }

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

apt_updated=0
apt_update() {
    [[ $apt_updated -eq 1 ]] && return 0
    $sudo apt-get update -qq >&2
    apt_updated=1
}

# The host's Qt decides the version; the upstream part names the cache entry.
[[ "$(dpkg-query -W -f='${db:Status-Status}' qt6-base-dev 2>/dev/null || true)" == installed ]] ||
    "$here/../deps.sh" run >&2
deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt_version=${deb_version#*:}
qt_version=${qt_version%%[+~-]*}
[[ "$qt_version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    die "cannot read a Qt version from qt6-base-dev $deb_version"

cache=${LUMENO_QT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumeno-opener-http}
prefix="$cache/qt-$qt_version-mingw64"
stamp="$prefix/.lumeno-qt-built"
[[ "${1:-}" == --print-prefix ]] && { echo "$prefix"; exit 0; }

if [[ -f "$stamp" ]]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
# One build per version at a time: a second run waits here, then finds the stamp.
exec 9>"$cache/.qt-$qt_version-mingw64.lock"
flock 9
if [[ -f "$stamp" ]]; then
    echo "$prefix"
    exit 0
fi

# The cross compilers, and dpkg-dev for apt-get source.
"$here/../deps.sh" windows >&2

# apt-get source needs a deb-src entry; add one beside each configured Debian entry.
has_source() {
    local versions
    versions=$(apt-cache showsrc qt6-base 2>/dev/null || true)
    grep -qx "Version: $deb_version" <<<"$versions"
}
if ! has_source; then
    apt_update
fi
if ! has_source; then
    # deb822 stanzas (blank-line separated) whose Types has deb and whose URIs point to Debian.
    stanzas=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    stanzas=$(printf '%s\n' "$stanzas" |
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]* deb( |\n|$)/ && /(^|\n)URIs:[^\n]*debian/ {
                 sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }')
    # One-line entries: deb [options] URI suite components...
    lines=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
    lines=$(printf '%s\n' "$lines" |
        sed -n -E 's/^[[:space:]]*deb([[:space:]].*debian.*)$/deb-src\1/p')
    [[ -n "$stanzas$lines" ]] ||
        die "no Debian entry in /etc/apt/sources.list* to copy a deb-src entry from"
    if [[ -n "$stanzas" ]]; then
        log "adding Debian source entries in /etc/apt/sources.list.d/lumeno-deb-src.sources"
        printf '%s\n' "$stanzas" | $sudo tee /etc/apt/sources.list.d/lumeno-deb-src.sources >/dev/null
    fi
    if [[ -n "$lines" ]]; then
        log "adding Debian source entries in /etc/apt/sources.list.d/lumeno-deb-src.list"
        printf '%s\n' "$lines" | $sudo tee /etc/apt/sources.list.d/lumeno-deb-src.list >/dev/null
    fi
    apt_updated=0
    apt_update
    has_source || die "Debian's archive does not offer qt6-base $deb_version as source"
fi

# Nothing under the prefix counts without the stamp: start it afresh, and the scratch folders
# that interrupted runs left behind as well.
rm -rf "$prefix" "$cache"/.qt-"$qt_version"-mingw64-scratch.*
scratch=$(mktemp -d "$cache/.qt-$qt_version-mingw64-scratch.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT

# Qt's own qt.toolchain.cmake (qt-cmake) loads the toolchain file Qt was configured with: use a
# copy inside the prefix, so that it does not depend on this checkout staying where it is.
mkdir -p "$prefix/toolchain"
cp "$toolchain" "$prefix/toolchain/"
unset LUMENO_QT_WINDOWS_PREFIX LUMENO_ASIO_INCLUDE_DIR

log "fetching the source of qt6-base $deb_version"
(cd "$scratch" && apt-get source -qq "qt6-base=$deb_version" >&2)
src=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[[ -n "$src" && -f "$src/CMakeLists.txt" ]] || die "apt-get source left no qt6-base source tree"

configure_options=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$prefix/toolchain/mingw-w64-x86_64.cmake"
    -DLUMENO_ASIO_INCLUDE_DIR=OFF
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix"
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    # No OpenGL: with OpenGL chosen at run time (dynamicgl) the windows platform plugin of
    # this build fails; widgets paint with the raster engine anyway.
    -DINPUT_opengl=no
    -DFEATURE_opengl=OFF
    -DFEATURE_dynamicgl=OFF
    -DFEATURE_vulkan=OFF
    # Direct2D 1.1 off, as this mingw-w64 needs; switching direct2d itself off instead breaks
    # linking the windows platform plugin.
    -DFEATURE_direct2d1_1=OFF
    # Debian's source drops the Wintab header the tablet support needs.
    -DFEATURE_tabletevent=OFF
    # Third-party libraries from Qt's own copies: the sysroot has none of them.
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF
    -DINPUT_openssl=no
)

jobs=${LUMENO_QT_BUILD_JOBS:-$(nproc)}
log "configuring Qt $qt_version for $triplet into $prefix"
cmake -S "$src" -B "$scratch/build" "${configure_options[@]}" >&2
log "building with $jobs jobs"
cmake --build "$scratch/build" --parallel "$jobs" >&2
log "installing"
cmake --install "$scratch/build" >&2

{
    echo "qt6-base $deb_version for $triplet (posix threads)"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    printf '%s\n' "${configure_options[@]}"
} >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
log "done"
echo "$prefix"
