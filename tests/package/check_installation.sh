#!/usr/bin/env bash
# Checks what the install rules install:
#   check_installation.sh install-tree BUILD EXPECTED SCRATCH PROGRAM
#       `cmake --install BUILD` into SCRATCH holds every file named in EXPECTED
# EXPECTED lists paths relative to the installation prefix, one a line; PROGRAM is the file
# name of the operator program.
set -euo pipefail
mode=$1 build=$2 expected=$3 scratch=$4 program=$5

fail() { echo "FAIL: $*" >&2; exit 1; }

# Every expected file under the prefix $1.
check_files() {
    local prefix=$1 missing=0 path
    while IFS= read -r path; do
        [[ -z "$path" ]] && continue
        if [[ ! -f "$prefix/$path" ]]; then
            echo "missing: $prefix/$path" >&2
            missing=1
        fi
    done <"$expected"
    [[ $missing -eq 0 ]] || fail "files missing from the installation"
}

case "$mode" in
install-tree)
    rm -rf "$scratch"
    cmake --install "$build" --prefix "$scratch" >/dev/null
    check_files "$scratch"
    echo "the installation in $scratch holds the $(grep -c . "$expected") expected files"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
