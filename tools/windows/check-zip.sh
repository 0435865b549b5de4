#!/usr/bin/env bash
# Checks the Windows zip as an operator gets it:
#   tools/windows/check-zip.sh CROSS_BUILD_DIR
# Makes the release files with tools/windows/package.sh from the cross build (built
# beforehand) into CROSS_BUILD_DIR/check-zip, unpacks the zip into a fresh folder, checks that
# the folder holds the files a Windows machine needs and that every program and DLL in it is
# hardened (tools/windows/check-pe.sh), and starts the operator program from there under Wine
# on an Xvfb display, with Qt's real Windows platform and nothing but the folder's own DLLs: no
# WINEPATH leads to the Qt or compiler folders, so a DLL or plugin missing from the zip stops
# the program and fails this script. After a few seconds the display is saved as
# CROSS_BUILD_DIR/check-zip/screen.png and the program is stopped. The program is only
# started: nothing is pressed, no request is made.
#
# Needs wine, xvfb (xvfb-run, xauth), x11-utils (xwininfo), imagemagick (import) and unzip:
# tools/deps.sh windows installs them when missing. The Wine prefix is
# CROSS_BUILD_DIR/check-zip/wineprefix, made on the first run.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 CROSS_BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
seconds=${LUMENO_CHECK_ZIP_SECONDS:-5}

fail() { echo "check-zip: FAIL: $*" >&2; exit 1; }
log() { echo "check-zip: $*"; }

"$(dirname "$0")/../deps.sh" windows

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
[[ -n "$version" ]] || fail "$build is no configured build folder"
name="Lumeno_Opener_HTTP-$version-windows-x86_64"

work="$build/check-zip"
mkdir -p "$work"
rm -f "$work/$name.zip"
"$here/package.sh" "$build" "$work" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "package.sh failed"; }
zip="$work/$name.zip"
[[ -f "$zip" ]] || fail "package.sh made no $name.zip"
log "$zip: $(du -k "$zip" | cut -f1) KiB"

scratch=$(mktemp -d)
cleanup() {
    [[ -n "${WINEPREFIX:-}" ]] && wineserver -k >/dev/null 2>&1 || true
    rm -rf "${scratch:?}"
}
trap cleanup EXIT
unzip -q "$zip" -d "$scratch"
folder="$scratch/$name"
[[ -d "$folder" ]] || fail "the zip holds no folder $name"

# What a Windows machine needs beside the programs, the documents included.
expected=(Lumeno_Opener_HTTP.exe lumeno-controller-sim.exe lumeno-opener.exe
          Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
          libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll
          platforms/qwindows.dll styles/qwindowsvistastyle.dll
          fonts/LiberationSansNarrow-Regular.ttf
          README.txt README.md docs/window.png docs/window-windows.png LICENSE.txt
          licenses/THIRD-PARTY.txt licenses/LiberationSansNarrow-LICENSE.txt licenses/GPL-2.txt
          licenses/LGPL-3.txt licenses/GPL-3.txt licenses/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1.txt)
for file in "${expected[@]}"; do
    [[ -f "$folder/$file" ]] || fail "the zip lacks $file"
done
# Every licence text that THIRD-PARTY.txt names is in the folder (the programs' own at the top).
while IFS= read -r text; do
    [[ -f "$folder/licenses/$text" || -f "$folder/$text" ]] ||
        fail "THIRD-PARTY.txt names $text, which the folder lacks"
done < <(grep -o '[A-Za-z0-9_.-]*\.txt' "$folder/licenses/THIRD-PARTY.txt" | sort -u)
bash "$here/check-pe.sh" "$folder" || fail "the folder's programs and DLLs are not hardened"
# The simulator and lumeno-opener carry the version (their version blocks, in UTF-16); the
# program has none.
for console in lumeno-controller-sim.exe lumeno-opener.exe; do
    console_strings=$(strings -a -el "$folder/$console")
    grep -qx "$version" <<<"$console_strings" || fail "$console carries no version $version"
done

# The debug files beside the zip: one for each program and DLL, each with the debugging
# information that its stripped file names in .gnu_debuglink.
debug_zip="$work/$name-debug.zip"
[[ -f "$debug_zip" ]] || fail "package.sh made no $name-debug.zip"
unzip -q "$debug_zip" -d "$scratch"
while IFS= read -r file; do
    link=$(x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink=/dev/stdout "$folder/$file" 2>/dev/null |
           tr -d '\0' | tr -cd '[:print:]' || true)
    [[ "$link" == "$(basename "$file").debug"* ]] || fail "$file names no debug file in .gnu_debuglink"
    debug_file="$scratch/$name-debug/$file.debug"
    [[ -f "$debug_file" ]] || fail "the debug zip lacks $file.debug"
    sections=$(x86_64-w64-mingw32-objdump -h "$debug_file")
    grep -q ' \.debug_info ' <<<"$sections" || fail "$file.debug holds no debugging information"
done < <(cd "$folder" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | sort)
log "every program and DLL has its debug file in $name-debug.zip"
log "the zip holds:"
(cd "$folder" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
    printf '  %9d  %s\n' "$(stat -c %s "$f")" "$f"
done)

# Wine as a Windows machine without Qt or MinGW: only the folder's own DLLs. Module errors
# ("Library Qt6Core.dll ... not found") are shown, everything else is quiet.
unset WINEPATH
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all,err+module WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
export LUMENO_FOLDER="$folder" LUMENO_WORK="$work" LUMENO_SECONDS="$seconds"
rm -f "$work/screen.png" "$work/program.log" "$work/windows.txt"
status=0
# In a network of loopback only: the program, once started, can reach nothing else.
source "$here/../lib.sh"
in_loopback "$here/../on-xvfb.sh" bash -c '
    set -u
    wineserver -p >/dev/null 2>&1
    wine wineboot >/dev/null 2>&1
    cd "$LUMENO_FOLDER"
    # The simulator finds its DLLs too: it answers --help and ends.
    if ! wine ./lumeno-controller-sim.exe --help >"$LUMENO_WORK/program.log" 2>&1; then
        echo "the simulator did not answer --help" >>"$LUMENO_WORK/program.log"
        exit 4
    fi
    # So does lumeno-opener: it tells its version and ends.
    if ! wine ./lumeno-opener.exe --version 2>&1 | tee -a "$LUMENO_WORK/program.log" |
        grep -q "^lumeno-opener [0-9]"; then
        echo "lumeno-opener.exe did not tell its version" >>"$LUMENO_WORK/program.log"
        exit 4
    fi
    wine ./Lumeno_Opener_HTTP.exe >>"$LUMENO_WORK/program.log" 2>&1 &
    program=$!
    sleep "$LUMENO_SECONDS"
    if ! kill -0 "$program" 2>/dev/null; then
        wait "$program"
        echo "the program ended by itself (status $?)" >>"$LUMENO_WORK/program.log"
        exit 3
    fi
    xwininfo -root -tree >"$LUMENO_WORK/windows.txt"
    import -window root "$LUMENO_WORK/screen.png"
    kill "$program"
    wait "$program" 2>/dev/null
    wineserver -k >/dev/null 2>&1
    exit 0' || status=$?
if [[ $status -ne 0 ]] || grep -q 'err:module' "$work/program.log"; then
    cat "$work/program.log" >&2
    fail "the program did not run from the unpacked folder (status $status)"
fi
grep -q '"Lumeno Opener HTTP"' "$work/windows.txt" ||
    { cat "$work/windows.txt" >&2; fail "no window \"Lumeno Opener HTTP\" on the display"; }
[[ -s "$work/screen.png" ]] || fail "no screenshot"
log "the simulator answered --help, lumeno-opener.exe told its version; the program ran ${seconds} s from the unpacked folder and showed its window: $work/screen.png"
