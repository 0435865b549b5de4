#!/usr/bin/env bash
# Checks the hardening of every Windows program and DLL in a folder (the unpacked zip, the
# stage of tools/windows/package.sh):
#
#   tools/windows/check-pe.sh FOLDER
#
#   - every .exe and .dll: DllCharacteristics with DYNAMIC_BASE (address space layout
#     randomisation), HIGH_ENTROPY_VA (with 64-bit addresses) and NX_COMPAT (no code run from
#     data pages), as the toolchain's objdump reads them from the PE header
#   - the programs built here (Lumeno_Opener_HTTP.exe, lumeno-controller-sim.exe,
#     lumeno-opener.exe): built with
#     the stack protector, i.e. they import __stack_chk_fail, and libssp-0.dll that provides
#     it is in the folder
#   - no file carries debugging sections: those go into the separate debug files
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 FOLDER" >&2; exit 2; }
folder=$(cd "$1" && pwd)
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "check-pe: $objdump missing (tools/deps.sh windows)" >&2; exit 1; }

failures=()
mapfile -t files < <(cd "$folder" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | sort)
[[ ${#files[@]} -gt 0 ]] || { echo "check-pe: FAIL: no .exe or .dll in $folder" >&2; exit 1; }
for file in "${files[@]}"; do
    headers=$("$objdump" -p "$folder/$file" 2>/dev/null) || { failures+=("$file: not a PE file objdump reads"); continue; }
    # The flags follow the DllCharacteristics line, one a line, up to the next field.
    flags=$(awk '/^DllCharacteristics/ {on = 1; next} on && /^[A-Za-z]/ {exit} on {print $1}' <<<"$headers")
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        grep -qx "$flag" <<<"$flags" || failures+=("$file: no $flag")
    done
    sections=$("$objdump" -h "$folder/$file")
    if grep -q ' \.debug_' <<<"$sections"; then
        failures+=("$file: carries debugging sections")
    fi
done
for program in Lumeno_Opener_HTTP.exe lumeno-controller-sim.exe lumeno-opener.exe; do
    [[ -f "$folder/$program" ]] || { failures+=("$program: missing"); continue; }
    imports=$("$objdump" -p "$folder/$program")
    grep -q '__stack_chk_fail' <<<"$imports" ||
        failures+=("$program: built without the stack protector (no __stack_chk_fail)")
done
[[ -f "$folder/libssp-0.dll" ]] || failures+=("libssp-0.dll, the stack protector's runtime, is missing")

if [[ ${#failures[@]} -gt 0 ]]; then
    printf 'check-pe: FAIL: %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "check-pe: ${#files[@]} PE files with DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT, no debugging sections; the programs with the stack protector"
