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
# The source comes through an apt configuration of the script's own under the cache folder
# (the system's apt configuration stays as it is). The DLLs are the same bytes on every machine
# and every day: the build's time is the source package's changelog date, and its folders are
# mapped out of the binaries.
#
# Environment:
#   LUMENO_QT_WINDOWS_CACHE  cache folder (default
#                            ${XDG_CACHE_HOME:-$HOME/.cache}/lumeno-opener-http/Qt for Windows)
#   LUMENO_QT_BUILD_JOBS     parallel build jobs (default: LUMENO_JOBS, else the number of cores)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
toolchain="$(cd "$here/../../cmake" && pwd)/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32

log() { echo "build-qt: $*" >&2; }
die() { log "$*"; exit 1; }

# The host's Qt decides the version; the upstream part names the cache entry.
[[ "$(dpkg-query -W -f='${db:Status-Status}' qt6-base-dev 2>/dev/null || true)" == installed ]] ||
    "$here/../deps.sh" run >&2
deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt_version=${deb_version#*:}
qt_version=${qt_version%%[+~-]*}
[[ "$qt_version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    die "cannot read a Qt version from qt6-base-dev $deb_version"

# The default folder's name holds a blank, so that every build made where the user leaves it
# shows that a blank anywhere in the cache's path is carried through: apt, the scratch source
# and build folders, the compilers' flags and the install prefix all lie below it.
cache=${LUMENO_QT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumeno-opener-http/Qt for Windows}
# Blanks are fine; these few are not: the compilers' flags below carry the cache's path inside
# double quotes.
[[ "$cache" != *[\"\$\`\\]* ]] ||
    die "the cache folder '$cache' holds a character (\" \$ \` or \\) that the compilers'" \
        "flags cannot carry; choose another with LUMENO_QT_WINDOWS_CACHE"
# The revision suffix names the way the build is made: a change to the configure options or the
# flags below gets a new one, so that a cache built the old way is not taken for it.
name="qt-$qt_version-mingw64-r2"
prefix="$cache/$name"
stamp="$prefix/.lumeno-qt-built"
[[ "${1:-}" == --print-prefix ]] && { echo "$prefix"; exit 0; }

if [[ -f "$stamp" ]]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
# One build per version at a time: a second run waits here, then finds the stamp.
exec 9>"$cache/.$name.lock"
flock 9
if [[ -f "$stamp" ]]; then
    echo "$prefix"
    exit 0
fi

# The cross compilers, and dpkg-dev for apt-get source.
"$here/../deps.sh" windows >&2

# apt-get source reads an apt configuration of its own under the cache: a deb-src entry beside
# each of the system's Debian entries, one-line or deb822 (tools/windows/deb-src-entries.sh),
# with its own package lists and download cache. Nothing under /etc or /var/lib/apt changes;
# the system's keys still check the archive's signatures.
apt_dir="$cache/apt"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
             -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists"
             -o "Dir::Cache=$apt_dir/cache")
rm -rf "${apt_dir:?}"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
"$here/deb-src-entries.sh" /etc/apt "$apt_dir" ||
    die "no deb-src entries for apt-get source (see above)"
log "reading Debian's source index into $apt_dir"
apt-get "${apt_options[@]}" update -qq >&2
apt-cache "${apt_options[@]}" showsrc qt6-base 2>/dev/null | grep -qx "Version: $deb_version" ||
    die "Debian's archive does not offer qt6-base $deb_version as source"

# Nothing under the prefix counts without the stamp: start it afresh, and the scratch folders
# that interrupted runs left behind as well.
rm -rf "${prefix:?}" "${cache:?}/.$name"-scratch.*
scratch=$(mktemp -d "$cache/.$name-scratch.XXXXXX")
cleanup() { rm -rf "${scratch:?}"; }
trap cleanup EXIT

# Qt's own qt.toolchain.cmake (qt-cmake) loads the toolchain file Qt was configured with: use a
# copy inside the prefix, so that it does not depend on this checkout staying where it is.
mkdir -p "$prefix/toolchain"
cp "$toolchain" "$prefix/toolchain/"
unset LUMENO_QT_WINDOWS_PREFIX LUMENO_ASIO_INCLUDE_DIR

log "fetching the source of qt6-base $deb_version"
(cd "$scratch" && apt-get "${apt_options[@]}" source -qq "qt6-base=$deb_version" >&2)
src=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[[ -n "$src" && -f "$src/CMakeLists.txt" ]] || die "apt-get source left no qt6-base source tree"

# The DLLs' bytes depend on the source and the options below, not on the day or the folder of
# the build: the time the tools record (the PE time stamps of ld, the file times that rcc
# embeds) is the source package's own date from its changelog, as Debian's builds take it, and
# the scratch folders that __FILE__ would carry are mapped to fixed names.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp)
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || die "no date in $src/debian/changelog"
export SOURCE_DATE_EPOCH
fixed_src="/usr/src/qt6-base-$qt_version"
# CMake hands CMAKE_C(XX)_FLAGS to the shell as one command-line fragment: each option is
# double-quoted, so that a blank in the cache's path stays inside its option.
path_maps="\"-ffile-prefix-map=$src=$fixed_src\""
path_maps+=" \"-ffile-prefix-map=$scratch/build=$fixed_src/build\""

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
    # Modules and plugins that neither the programs nor the tests load: less to build. Core,
    # Gui, Widgets, Network (the simulator's tests) and Test stay, with the windows, offscreen
    # and minimal platforms and the native style.
    -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_jpeg=OFF
    -DFEATURE_gif=OFF
    -DFEATURE_ico=OFF
    -DFEATURE_tuiotouch=OFF
    "-DCMAKE_C_FLAGS=$path_maps"
    "-DCMAKE_CXX_FLAGS=$path_maps"
)

jobs=${LUMENO_QT_BUILD_JOBS:-${LUMENO_JOBS:-$(nproc)}}
log "configuring Qt $qt_version for $triplet into $prefix"
cmake -S "$src" -B "$scratch/build" "${configure_options[@]}" >&2
log "building with $jobs jobs"
cmake --build "$scratch/build" --parallel "$jobs" >&2
log "installing"
cmake --install "$scratch/build" >&2

{
    echo "qt6-base $deb_version for $triplet (posix threads)"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
    printf '%s\n' "${configure_options[@]}"
} >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
log "done"
echo "$prefix"
