#!/usr/bin/env bash
# Writes the build record of the Windows packages and the source archive of a release folder:
# what a second builder needs to make the same bytes, in the manner of a Debian .buildinfo file
# (deb822 fields, plain text). The Debian packages have their own .buildinfo
# (dpkg-genbuildinfo, tools/build-deb.sh).
#
#   tools/buildinfo.sh OUT COMMIT WINDOWS_BUILD [-DSETTING=VALUE...]
#
# into OUT/lumeno-opener-http-<version>-buildinfo.txt: the commit and the SHA-256 of the
# source archive in OUT, SOURCE_DATE_EPOCH, the Debian release and its base-files, the
# settings given (those of tools/release.sh) and the settings the build was configured with,
# Qt for Windows (the Debian source version it was built from, the way of its build and the
# SHA-256 of the DLLs the Windows packages take from it), and the Debian package and version
# of every tool and library that the build ran or linked: the cross compilers and their
# runtimes, binutils, the mingw-w64 headers and libraries, cmake, ninja, Qt's host tools,
# wixl and msitools, faketime, zip, gzip, git and Python; and where apt took each of them
# from (the archive's suite and component, or "local" for a version the archive no longer
# offers).
# It holds no path, user, host or time of the build itself, so that two builders of one
# commit with the same packages write the same record (tools/check-reproducible.sh compares
# it as well). docs/reproducible.md says how to rebuild a release from it.
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 OUT COMMIT WINDOWS_BUILD [-DSETTING=VALUE...]" >&2; exit 2; }
out=${1:?} commit=$2 windows=$3
shift 3
source "$(dirname "$0")/lib.sh"
fail() { echo "buildinfo: FAIL: $*" >&2; exit 1; }

version=$(cache_value "$windows" CMAKE_PROJECT_VERSION)
[[ -n "$version" ]] || fail "no project version in $windows/CMakeCache.txt"
archive="$out/lumeno-opener-http-$version.tar.gz"
[[ -f "$archive" ]] || fail "no source archive $archive"
epoch=$(cache_value "$windows" LUMENO_SOURCE_DATE_EPOCH)
qt=$(cache_value "$windows" LUMENO_QT_WINDOWS_PREFIX)
stamp="$qt/.lumeno-qt-built"
[[ -f "$stamp" ]] || fail "no Qt for Windows built by tools/windows/build-qt.sh in '$qt'"

# field NAME LINES...: a field of one value on its line, or of several on the lines after it.
field() {
    local name=$1
    shift
    if [[ $# -eq 1 ]]; then
        echo "$name: $1"
    else
        echo "$name:"
        printf ' %s\n' "$@"
    fi
}

# The settings a build was configured with: the build type and flags, and every setting of
# the project's own. Paths (Qt's prefix, the tools found) are the builder's and left out.
settings() {
    grep -E '^(LUMENO_[A-Z0-9_]+|CMAKE_BUILD_TYPE|CMAKE_CXX_FLAGS|BUILD_TESTING):(BOOL|STRING)=' \
        "$1/CMakeCache.txt" | sed 's/:[A-Z]*=/=/' | LC_ALL=C sort
}

# The files whose packages shaped the bytes: the programs the build runs, the compilers' own
# parts and runtimes, the headers and libraries it compiles and links against, and the
# libraries the packaging tools pack with.
tool_files() {
    local tool
    for tool in cmake ninja \
        x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-windres \
        x86_64-w64-mingw32-ld x86_64-w64-mingw32-as x86_64-w64-mingw32-strip \
        x86_64-w64-mingw32-objcopy zip gzip tar git wixl msibuild msiextract faketime \
        osslsigncode python3; do
        # Debian's, whatever the caller's PATH puts first: the build's scripts run these.
        echo "/usr/bin/$tool"
    done
    local cxx=x86_64-w64-mingw32-g++-posix
    "$cxx" -print-prog-name=cc1plus
    for lib in libstdc++-6.dll libgcc_s_seh-1.dll libssp-0.dll libwinpthread-1.dll libstdc++.a \
        libgcc.a crt2.o; do
        "$cxx" -print-file-name="$lib"
    done
    echo /etc/debian_version /usr/x86_64-w64-mingw32/include/windows.h /usr/include/asio.hpp \
        /usr/lib/qt6/libexec/moc /usr/lib/qt6/libexec/rcc /usr/lib/qt6/libexec/uic \
        /usr/lib/x86_64-linux-gnu/cmake/Qt6/Qt6Config.cmake \
        /usr/lib/x86_64-linux-gnu/libQt6Core.so /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 \
        | tr ' ' '\n'
    for tool in cmake moc wixl msibuild; do
        [[ "$tool" != moc ]] || tool=../lib/qt6/libexec/moc
        [[ ! -x "/usr/bin/$tool" ]] || ldd "/usr/bin/$tool" | awk '$3 ~ /^\// { print $3 }'
    done
}

# The packages of those files, with their versions, as dpkg has them. dpkg knows some files
# by the path before /usr was merged (/bin/tar), some by a link's name, some by its target.
packages() {
    local file real paths=()
    while IFS= read -r file; do
        [[ "$file" == /* && -e "$file" ]] || continue
        real=$(realpath "$file")
        paths+=("$real" "$file" "${real#/usr}")
    done < <(tool_files)
    # One query for all: dpkg-query names the owner of each path it knows, and fails for the
    # others.
    { dpkg-query -S "${paths[@]}" 2>/dev/null || true; } | grep -v '^diversion' |
        sed 's/: .*//' | tr ',' '\n' | sed 's/^ *//; s/:[a-z0-9]*$//' | LC_ALL=C sort -u |
        xargs -r dpkg-query -W -f='${Package} (= ${Version})\n' | LC_ALL=C sort -u
}

# origin PACKAGE VERSION: the suite and component of the archive that offers that version of
# PACKAGE ("bookworm-security/main"), as apt's lists have it; "local" when only dpkg knows it.
origin() {
    apt-cache policy "$1" | awk -v version="$2" '
        /^     [^ ]/ || /^ \*\*\* / { mine = ($1 == version || ($1 == "***" && $2 == version)); next }
        mine && $2 ~ /:\/\// { print $3; found = 1; exit }
        END { if (!found) print "local" }'
}

# The Qt for Windows DLLs that the Windows packages carry, each by its SHA-256.
qt_sums() {
    (cd "$qt" && find bin plugins -name '*.dll' -type f -print0 | LC_ALL=C sort -z |
        xargs -0 sha256sum)
}

mapfile -t depends < <(packages)
[[ ${#depends[@]} -gt 5 ]] || fail "found the Debian packages of too few tools: ${depends[*]}"
sources=()
for entry in "${depends[@]}"; do
    name=${entry%% *} pinned=${entry#*(= }
    pinned=${pinned%)}
    sources+=("$name $pinned $(origin "$name" "$pinned")")
done
depends=("${depends[@]/%/,}")
depends[-1]=${depends[-1]%,}
mapfile -t windows_settings < <(settings "$windows")
mapfile -t qt_dlls < <(qt_sums)
[[ ${#qt_dlls[@]} -gt 0 ]] || fail "no DLL in $qt/bin or $qt/plugins"
signed=no
[[ -n "${LUMENO_SIGN_PFX:-}" && -n "${LUMENO_SIGN_PASSWORD_FILE:-}" ]] && signed=yes
given=("$@")
[[ ${#given[@]} -gt 0 ]] || given=("(none)")

file="$out/lumeno-opener-http-$version-buildinfo.txt"
{
    field Format "1 (tools/buildinfo.sh)"
    field Source lumeno-opener-http
    field Version "$version"
    field Commit "$commit"
    field Source-Archive "$(sha256sum "$archive" | cut -d' ' -f1)  $(basename "$archive")"
    field Source-Date-Epoch "$epoch"
    field Debian-Release "$(cat /etc/debian_version) ($(. /etc/os-release && echo "${VERSION_CODENAME:-unknown}"))"
    field Build-Architecture "$(dpkg --print-architecture)"
    field Settings-Given "${given[*]}"
    field Windows-Build-Settings "${windows_settings[@]}"
    field Qt-For-Windows "$(head -n 1 "$stamp"), built as $(basename "$qt")"
    field Qt-For-Windows-DLLs "${qt_dlls[@]}"
    field Signed "$signed"
    field Installed-Build-Depends "${depends[@]}"
    field Package-Sources "${sources[@]}"
} >"$file"
echo "buildinfo: $file: ${#depends[@]} packages"
