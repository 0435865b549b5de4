#!/usr/bin/env bash
# Makes the Windows release files from a cross build (built beforehand):
#
#   tools/windows/package.sh [--version VERSION] CROSS_BUILD_DIR OUT_DIR
#
# into OUT_DIR, NAME being Lumeno_Opener_HTTP-<version>-windows-x86_64:
#   NAME.zip        the folder an operator unpacks and runs from (the portable form)
#   NAME.msi        the installer: per machine into C:\Program Files\Lumeno Opener HTTP\, or
#                   into the folder an administrator gives as INSTALLDIR
#   NAME-debug.zip  the debugging information of every program and DLL of the folder, one
#                   .debug file each, which the stripped files name in their .gnu_debuglink
#   NAME.unsigned.sha256  only when signing: the SHA-256 of the same release unsigned (below)
#
# The steps, in this order:
#   1. stage: `cmake --install` into CROSS_BUILD_DIR/package/stage/NAME, the debugging
#      information moved out of every .exe and .dll into CROSS_BUILD_DIR/package/debug/,
#      every .exe and .dll stripped and prepared for signing (tools/windows/sign.sh --prepare:
#      removing a signature added later gives back these bytes exactly)
#   2. when a certificate is set (LUMENO_SIGN_PFX, LUMENO_SIGN_PASSWORD_FILE): the zip and the
#      MSI packed from the unsigned stage, into CROSS_BUILD_DIR/package/unsigned/, and the
#      SHA-256 of these and of each unsigned .exe and .dll in NAME.unsigned.sha256, which is
#      what a rebuild of the same commit gives; then every .exe and .dll of the stage signed
#      (programs, Qt's DLLs and plugins, the compiler's runtime), by tools/windows/sign.sh
#   3. pack: the zip, the debug zip and the MSI, from the stage; the MSI prepared for signing
#      and signed (nothing happens without a certificate)
#
# Unsigned, the same build gives the same bytes at every run: file times are SOURCE_DATE_EPOCH
# (from the environment, else the build's, else the source's last commit), the zips list their
# entries sorted and hold no extra attributes, and the MSI's codes come from the version and its
# files, not from chance.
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
for tool in zip wixl wixl-heat msibuild faketime osslsigncode openssl; do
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

# A name-based UUID (version 5 shape, RFC 4122 variant) from a text: the product code from the
# version, the package code from the package's contents.
guid_of() {
    local h
    h=$(printf '%s' "$1" | sha256sum | cut -c1-32)
    printf '%s-%s-5%s-%x%s-%s' "${h:0:8}" "${h:8:4}" "${h:13:3}" \
        $(( (0x${h:16:1} & 0x3) | 0x8 )) "${h:17:3}" "${h:20:12}" | tr a-f A-F
}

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

# Every program and DLL as a signature can be added to and removed from it.
(cd "$stage" && "$here/sign.sh" --prepare "${pe_files[@]}")

# Same times, same permissions on every run: zip and the MSI's cabinet take both from the files.
normalise() { # folder...
    find "$@" -type d -exec chmod 0755 {} +
    find "$@" -type f -exec chmod 0644 {} +
    find "$@" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The entries sorted, no directory entries, no extra fields (owner, exact times).
pack_zip() { # zip-file folder-parent folder
    rm -f "$1"
    (cd "$2" && find "$3" -type f | sort | zip -q -X -D -9 "$1" -@)
}

# The MSI's file list, by wixl-heat: one component per file (the program's own is in the .wxs,
# beside its shortcut), in a Directory element per folder. Its component and file identifiers
# come from the file's path inside the folder, and wixl derives each component's GUID (Guid="*")
# from them: the same from build to build and from version to version, as a component's GUID
# must stay while its path does. Two things it does not do, done here:
#   - its Directory identifiers are random at each run, which would make every MSI differ:
#     they are numbered in the order they appear (the files are listed in a fixed order: the
#     folder's top first, so that it gets one Directory element, then each subfolder);
#   - it writes names into the XML as they are: a name that XML would need to escape is refused
#     (none of the folder's names has one).
file_list() { # wxs-file
    local listed
    listed=$(cd "$work/stage" && find "$name" -type f ! -path "$name/Lumeno_Opener_HTTP.exe" |
             awk -F/ '{ print NF "\t" $0 }' | LC_ALL=C sort | cut -f2-)
    if grep -q '[&<>"'"'"']' <<<"$listed"; then
        fail "a staged name holds a character that XML must escape: $(grep '[&<>"'"'"']' <<<"$listed" | head -n 1)"
    fi
    (cd "$work/stage" && wixl-heat --prefix "$name/" --directory-ref INSTALLDIR \
        --var var.StageDir --component-group InstalledFiles --win64 <<<"$listed") |
        awk '{ while (match($0, /"dir[0-9A-F]+"/)) {
                   id = substr($0, RSTART + 1, RLENGTH - 2)
                   if (!(id in number)) number[id] = ++count
                   $0 = substr($0, 1, RSTART - 1) "\"folder" number[id] "\"" substr($0, RSTART + RLENGTH)
               }
               print }' >"$1" || fail "wixl-heat failed"
    grep -q '<ComponentRef ' "$1" || fail "wixl-heat listed no file"
}

# The links and the contact of the uninstall entry, when the build sets them.
entry_settings=()
for setting in HomepageUrl:LUMENO_HOMEPAGE_URL BugtrackerUrl:LUMENO_BUGTRACKER_URL \
               SupportContact:LUMENO_SUPPORT_CONTACT; do
    value=$(cache_value "$build" "${setting#*:}")
    if [[ -n "$value" ]]; then entry_settings+=(-D "${setting%%:*}=$value"); fi
done

pack_msi() { # msi-file
    local msi=$1 package_digest
    rm -f "$msi"
    file_list "$work/files.wxs"
    package_digest=$( (cat "$work/files.wxs" "$source_dir/packaging/windows/Lumeno_Opener_HTTP.wxs"
                       echo "$version ${entry_settings[*]}"
                       cd "$stage" && find . -type f | sort | xargs -d '\n' sha256sum) | sha256sum | cut -c1-64)
    # wixl stamps the package with the time it runs and a random package code: it runs at the
    # clock of SOURCE_DATE_EPOCH (faketime, stopped), and msibuild then sets the package code,
    # which names these exact bytes and so comes from everything that goes in. wixl takes the
    # files' paths relative to the folder it runs in.
    (cd "$work" && faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" \
        wixl -a x64 -o "$msi" \
        -D Version="$version" \
        -D ProductCode="$(guid_of "Lumeno Opener HTTP product $version")" \
        -D StageDir="stage/$name" -D Win64=yes \
        -D IconFile=Lumeno_Opener_HTTP.ico "${entry_settings[@]}" \
        "$source_dir/packaging/windows/Lumeno_Opener_HTTP.wxs" files.wxs) \
        >"$work/wixl.log" 2>&1 || { cat "$work/wixl.log" >&2; fail "wixl failed"; }
    [[ -s "$msi" ]] || fail "wixl made no $msi"
    # wixl lists only its own upgrade properties as secure; INSTALLDIR joins them, so that a
    # folder given on the command line reaches the installation in a managed install.
    msibuild "$msi" -q "UPDATE \`Property\` SET \`Value\` = 'INSTALLDIR;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE \`Property\` = 'SecureCustomProperties'" ||
        fail "msibuild could not list INSTALLDIR as secure"
    msibuild "$msi" -s "Lumeno Opener HTTP $version" "The Lumeno Opener HTTP authors" "x64;1033" \
        "{$(guid_of "Lumeno Opener HTTP package $package_digest")}" ||
        fail "msibuild could not set the package code"
    "$here/sign.sh" --prepare "$msi"
}

# 2. With a certificate: the unsigned release's hashes, then the programs and DLLs signed.
cp "$source_dir/ui/mainicon.ico" "$work/Lumeno_Opener_HTTP.ico"
if [[ -n "${LUMENO_SIGN_PFX:-}${LUMENO_SIGN_PASSWORD_FILE:-}" ]]; then
    unsigned="$work/unsigned"
    mkdir -p "$unsigned"
    normalise "$work/stage"
    pack_zip "$unsigned/$name.zip" "$work/stage" "$name"
    pack_msi "$unsigned/$name.msi"
    (cd "$unsigned" && sha256sum "$name.zip" "$name.msi"
     cd "$work/stage" && printf '%s\n' "${pe_files[@]/#/$name/}" | xargs -d '\n' sha256sum) \
        >"$work/$name.unsigned.sha256"
    (cd "$stage" && "$here/sign.sh" "${pe_files[@]}")
fi

# 3. Pack, and sign the installer.
normalise "$work/stage" "$work/debug"
pack_zip "$out/$name.zip" "$work/stage" "$name"
pack_zip "$out/$name-debug.zip" "$work/debug" "$name-debug"
msi="$out/$name.msi"
pack_msi "$msi"
rm -f "$out/$name.unsigned.sha256"
if [[ -n "${LUMENO_SIGN_PFX:-}${LUMENO_SIGN_PASSWORD_FILE:-}" ]]; then
    # The MSI as packed from the signed files, before its own signature.
    cp "$msi" "$work/$name.msi-before-signing"
    "$here/sign.sh" "$msi"
    cp "$work/$name.unsigned.sha256" "$out/"
else
    log "no LUMENO_SIGN_PFX and LUMENO_SIGN_PASSWORD_FILE: nothing signed"
fi

for file in "$out/$name.zip" "$out/$name-debug.zip" "$msi"; do
    log "$file: $(du -k "$file" | cut -f1) KiB"
done
