#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: the build's CMAKE_CROSSCOMPILING_EMULATOR,
# so that ctest starts every test through it.
#
#   tools/windows/wine-run.sh program.exe [arguments...]
#
# Environment:
#   LUMENO_QT_WINDOWS_PREFIX  the Qt for Windows (tools/windows/build-qt.sh); its bin/ holds the
#                             Qt DLLs. Default: the build-qt.sh cache for the host's Qt version.
#   WINEPREFIX                Wine's folder; the caller gives each build one of its own.
#
# Wine hands most of the Linux environment to Windows programs, but not Qt's QT_* variables:
# those it takes from WINEQT_*. Every QT_* variable here (a test's ENVIRONMENT property, for
# instance) is passed on under that name, so that a test sets QT_QPA_PLATFORM as on Linux.
set -Eeuo pipefail
# A step of this script that fails, inside a $(...) too, ends it before Wine starts, which would
# leave the test without a word: it says which step.
shopt -s inherit_errexit
trap 'echo "wine-run.sh: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR

[[ $# -ge 1 ]] || { echo "usage: $0 program.exe [arguments...]" >&2; exit 2; }

if [[ -z "${LUMENO_QT_WINDOWS_PREFIX:-}" ]]; then
    LUMENO_QT_WINDOWS_PREFIX=$("$(dirname "$0")/build-qt.sh" --print-prefix)
fi

# The DLLs the programs load: Qt's, and the mingw runtime (libstdc++, libgcc_s, winpthread).
source "$(dirname "$0")/../lib.sh"
path=$(wine_dll_path "$LUMENO_QT_WINDOWS_PREFIX")
export WINEPATH="$path${WINEPATH:+;$WINEPATH}"

while IFS='=' read -r -d '' name value; do
    [[ "$name" == QT_* ]] && export "WINE$name=$value"
done < <(env -0)
# QtTest writes to the debugger channel unless told to use stderr; the offscreen platform
# finds no fonts of its own under Wine.
export WINEQT_FORCE_STDERR_LOGGING=1
export WINEQT_QPA_FONTDIR=${WINEQT_QPA_FONTDIR:-/usr/share/fonts/truetype/liberation}
# No offers to install Wine's .NET and HTML add-ons, and the caller's own overrides after that;
# no Wine debug channels on stderr but the loader's errors: a DLL that Wine cannot find or load
# ends the program at once with status 53, which under -all alone says nothing, and they name it.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export WINEDEBUG="${WINEDEBUG:--all},err+module"

exec wine "$@"
