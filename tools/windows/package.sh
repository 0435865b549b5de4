#!/usr/bin/env bash
# Makes the Windows release files from a cross build (built beforehand):
#
#   tools/windows/package.sh [--version VERSION] CROSS_BUILD_DIR OUT_DIR
#
# into OUT_DIR, NAME being Lumeno_Opener_HTTP-<version>-windows-x86_64:
#   NAME.zip        the folder an operator unpacks and runs from (the portable form)
#   NAME.msi        the installer: per machine into C:\Program Files\Lumeno Opener HTTP\
#   NAME-debug.zip  the debugging information of every program and DLL of the folder, one
#                   .debug file each, which the stripped files name in their .gnu_debuglink
#
# The steps, in this order:
#   1. stage: `cmake --install` into CROSS_BUILD_DIR/package/stage/NAME, the debugging
#      information moved out of every .exe and .dll into CROSS_BUILD_DIR/package/debug/,
#      every .exe and .dll stripped
#   2. sign:  every .exe of the stage, by tools/windows/sign.sh (which leaves them unsigned
#      when no certificate is set: LUMENO_SIGN_PFX, LUMENO_SIGN_PASSWORD_FILE). All DLLs of the
#      folder are Qt's or the compiler's: none is ours to sign.
#   3. pack:  the zip, the debug zip and the MSI, from the stage
#   4. sign:  the MSI, by tools/windows/sign.sh
#
# Unsigned, the same build gives the same bytes at every run: file times are SOURCE_DATE_EPOCH
# (from the environment, else the build's, else the source's last commit), the zips list their entries sorted
# and hold no extra attributes, and the MSI's codes come from the version, not from chance.
# --version sets another version than the build's project version (the installer's upgrade
# test builds a higher one from the same build).
set -euo pipefail

usage() { echo "usage: $0 [--version VERSION] CROSS_BUILD_DIR OUT_DIR" >&2; exit 2; }
version=""
while [[ $# -gt 0 && "$1" == --* ]]; do
    case "$1" in
        --version) [[ $# -ge 2 ]] || usage; version=$2; shift 2 ;;
        *) usage ;;
    esac
done
[[ $# -eq 2 ]] || usage
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"

fail() { echo "package: FAIL: $*" >&2; exit 1; }
log() { echo "package: $*"; }

[[ -f "$build/CMakeCache.txt" ]] || fail "$build is no configured build folder"
grep -qs 'set(CMAKE_SYSTEM_NAME "Windows")' "$build"/CMakeFiles/*/CMakeSystem.cmake ||
    fail "$build is not a Windows build"
source_dir=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
[[ -n "$version" ]] || version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    fail "version '$version' is not major.minor.patch (an MSI's version must be numbers)"

tool_prefix=x86_64-w64-mingw32-
for tool in objcopy objdump strip; do
    command -v "$tool_prefix$tool" >/dev/null || fail "$tool_prefix$tool missing (tools/deps.sh windows)"
done
for tool in zip wixl msibuild faketime; do
    command -v "$tool" >/dev/null || fail "$tool missing (tools/deps.sh windows)"
done

# One time for every file and for the PE headers that strip and objcopy rewrite.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    # The time the build itself recorded (cmake/reproducible.cmake), else the last commit's.
    SOURCE_DATE_EPOCH=$(cache_value "$build" LUMENO_SOURCE_DATE_EPOCH)
    [[ -n "$SOURCE_DATE_EPOCH" ]] ||
        SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)
    [[ -n "$SOURCE_DATE_EPOCH" ]] || fail "SOURCE_DATE_EPOCH is not set and $source_dir has no git history"
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C

name="Lumeno_Opener_HTTP-$version-windows-x86_64"
work="${build:?}/package"
stage="$work/stage/$name"
debug="$work/debug/$name-debug"

# 1. Stage.
rm -rf "$work"
mkdir -p "$stage" "$debug"
cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
if [[ "$version" != "$(cache_value "$build" CMAKE_PROJECT_VERSION)" ]]; then
    # The README for Windows users as the install rules write it, for the other version.
    password=$(cache_value "$build" LUMENO_FACTORY_PASSWORD)
    sed -e "s/@PROJECT_VERSION@/$version/g" -e "s/@LUMENO_FACTORY_PASSWORD@/${password//\//\\/}/g" \
        -e 's/$/\r/' "$source_dir/packaging/windows/README.txt.in" >"$stage/README.txt"
fi

mapfile -t pe_files < <(cd "$stage" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) |
                        sed 's|^\./||' | sort)
[[ ${#pe_files[@]} -gt 0 ]] || fail "the stage holds no .exe or .dll"
for file in "${pe_files[@]}"; do
    path="$stage/$file"
    sections=$("${tool_prefix}objdump" -h "$path")
    if grep -q ' \.debug_info ' <<<"$sections"; then
        # The debug file keeps the folder's layout (platforms/qwindows.dll.debug), and the
        # stripped file names it, with its checksum, in .gnu_debuglink.
        mkdir -p "$debug/$(dirname "$file")"
        "${tool_prefix}objcopy" --only-keep-debug "$path" "$debug/$file.debug"
        "${tool_prefix}strip" --strip-unneeded "$path"
        (cd "$debug/$(dirname "$file")" &&
             "${tool_prefix}objcopy" --add-gnu-debuglink="$(basename "$file").debug" "$path")
    else
        "${tool_prefix}strip" --strip-unneeded "$path"
    fi
done

# 2. Sign the programs (nothing happens without a certificate).
mapfile -t programs < <(printf '%s\n' "${pe_files[@]}" | grep -i '\.exe$')
(cd "$stage" && "$here/sign.sh" "${programs[@]}")

# Same times, same permissions on every run: zip and the MSI's cabinet take both from the files.
find "$work/stage" "$work/debug" -type d -exec chmod 0755 {} +
find "$work/stage" "$work/debug" -type f -exec chmod 0644 {} +
find "$work/stage" "$work/debug" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# 3. Pack. The entries sorted, no directory entries, no extra fields (owner, exact times).
pack_zip() { # zip-file folder-parent folder
    rm -f "$1"
    (cd "$2" && find "$3" -type f | sort | zip -q -X -D -9 "$1" -@)
}
pack_zip "$out/$name.zip" "$work/stage" "$name"
pack_zip "$out/$name-debug.zip" "$work/debug" "$name-debug"

# The MSI's file list: one component per file, the program's own in the .wxs beside its
# shortcut. Identifiers and component GUIDs come from the file's path, so that they stay the
# same from build to build and from version to version (a component's GUID must not change
# while its path stays).
hash_of() { printf '%s' "$1" | sha256sum | cut -c1-32; }
guid_of() {
    local h
    h=$(hash_of "$1")
    # A name-based UUID's shape: version 5, RFC 4122 variant.
    printf '%s-%s-5%s-%x%s-%s' "${h:0:8}" "${h:8:4}" "${h:13:3}" \
        $(( (0x${h:16:1} & 0x3) | 0x8 )) "${h:17:3}" "${h:20:12}" | tr a-f A-F
}
xml_text() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }
emit_directory() { # relative-dir ("" for the top) indent
    local dir=$1 indent=$2 file sub
    while IFS= read -r file; do
        [[ "$file" == Lumeno_Opener_HTTP.exe ]] && continue
        local id
        id=$(hash_of "$file")
        echo "$indent<Component Id=\"c_$id\" Guid=\"$(guid_of "component $file")\" Win64=\"yes\">"
        echo "$indent  <File Id=\"f_$id\" Source=\"\$(var.StageDir)/$(xml_text "$file")\" KeyPath=\"yes\"/>"
        echo "$indent</Component>"
        components+=("c_$id")
    done < <(cd "$stage/$dir" && find . -mindepth 1 -maxdepth 1 -type f | sed "s|^\./|${dir:+$dir/}|" | sort)
    while IFS= read -r sub; do
        echo "$indent<Directory Id=\"d_$(hash_of "$sub")\" Name=\"$(xml_text "$(basename "$sub")")\">"
        emit_directory "$sub" "$indent  "
        echo "$indent</Directory>"
    done < <(cd "$stage/$dir" && find . -mindepth 1 -maxdepth 1 -type d | sed "s|^\./|${dir:+$dir/}|" | sort)
}
components=()
{
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">'
    echo '  <Fragment>'
    echo '    <DirectoryRef Id="INSTALLDIR">'
    emit_directory "" "      "
    echo '    </DirectoryRef>'
    echo '    <ComponentGroup Id="InstalledFiles">'
    for component in "${components[@]}"; do
        echo "      <ComponentRef Id=\"$component\"/>"
    done
    echo '    </ComponentGroup>'
    echo '  </Fragment>'
    echo '</Wix>'
} >"$work/files.wxs"

msi="$out/$name.msi"
rm -f "$msi"
package_digest=$( (cat "$work/files.wxs" "$source_dir/packaging/windows/Lumeno_Opener_HTTP.wxs"
                   echo "$version"
                   cd "$stage" && find . -type f | sort | xargs -d '\n' sha256sum) | sha256sum | cut -c1-64)
# wixl takes the files' paths relative to the folder it runs in.
cp "$source_dir/ui/mainicon.ico" "$work/Lumeno_Opener_HTTP.ico"
# wixl stamps the package with the time it runs and a random package code: it runs at the
# clock of SOURCE_DATE_EPOCH (faketime, stopped), and msibuild then sets the package code,
# which names these exact bytes and so comes from everything that goes in.
(cd "$work" && faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" \
    wixl -a x64 -o "$msi" \
    -D Version="$version" \
    -D ProductCode="$(guid_of "Lumeno Opener HTTP product $version")" \
    -D StageDir="stage/$name" \
    -D IconFile=Lumeno_Opener_HTTP.ico \
    "$source_dir/packaging/windows/Lumeno_Opener_HTTP.wxs" files.wxs) \
    >"$work/wixl.log" 2>&1 || { cat "$work/wixl.log" >&2; fail "wixl failed"; }
msibuild "$msi" -s "Lumeno Opener HTTP $version" "The Lumeno Opener HTTP authors" "x64;1033" \
    "{$(guid_of "Lumeno Opener HTTP package $package_digest")}" ||
    fail "msibuild could not set the package code"
[[ -s "$msi" ]] || fail "wixl made no $msi"

# 4. Sign the installer.
"$here/sign.sh" "$msi"

for file in "$out/$name.zip" "$out/$name-debug.zip" "$msi"; do
    log "$file: $(du -k "$file" | cut -f1) KiB"
done
