#!/usr/bin/env bash
# Checks what the install rules and the Debian package install:
#   check_installation.sh install-tree BUILD EXPECTED SCRATCH PROGRAM
#       `cmake --install BUILD` into SCRATCH holds every file named in EXPECTED, and nothing
#       that only the Debian package has (lintian's overrides)
#   check_installation.sh deb-build    BUILD EXPECTED SCRATCH PROGRAM
#       cpack makes one Debian package in SCRATCH, with the dependencies it must have, and no
#       -dbgsym package (the release's comes from Debian's own build, tools/build-deb.sh)
#   check_installation.sh deb-install  BUILD EXPECTED SCRATCH PROGRAM
#       the package, unpacked into a scratch root, holds every file and both programs start;
#       the programs are stripped
#   check_installation.sh deb-lintian  BUILD EXPECTED SCRATCH PROGRAM
#       lintian reports no error and no warning on the packages (so no hardening tag)
#   check_installation.sh deb-hardening BUILD EXPECTED SCRATCH PROGRAM
#       hardening-check finds every packaged program hardened (cmake/hardening.cmake)
# EXPECTED lists paths relative to the installation prefix, one a line; PROGRAM is the file
# name of the operator program.
set -euo pipefail
# SCRATCH is removed and made again: it must name a folder.
mode=$1 build=$2 expected=$3 scratch=${4:?no SCRATCH folder} program=$5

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

# The one package that deb-build made.
the_package() {
    local debs=("$scratch"/*.deb)
    [[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "no single package in $scratch (run package.deb_build)"
    echo "${debs[0]}"
}

# The operator program offscreen: still running after a few seconds and silent means that it
# found its libraries and plugins and showed its window. The font configuration holds no
# system copy of the narrow font, so silence also means that the program found the font file
# installed with it (it warns when it has no narrow font). It takes no options of its own and
# has no way to be told to quit, so the timeout ends it.
run_program() {
    local bin=$1 runtime out status=0
    runtime="$scratch/runtime"
    rm -rf "$runtime"
    mkdir -m 700 "$runtime"
    cat >"$scratch/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$scratch/fontconfig-cache</cachedir>
</fontconfig>
EOF
    out="$scratch/program.log"
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
        FONTCONFIG_FILE="$scratch/fonts.conf" timeout -s TERM 3 "$bin" >"$out" 2>&1 || status=$?
    [[ $status -eq 124 ]] || { cat "$out" >&2; fail "$bin ended by itself (status $status)"; }
    [[ ! -s "$out" ]] || { cat "$out" >&2; fail "$bin printed messages"; }
    echo "$bin was running after 3 s, silent"
}

case "$mode" in
install-tree)
    rm -rf "$scratch"
    cmake --install "$build" --prefix "$scratch" >/dev/null
    check_files "$scratch"
    [[ ! -e "$scratch/share/lintian" ]] || fail "a plain install holds lintian's overrides"
    echo "the installation in $scratch holds the $(grep -c . "$expected") expected files"
    ;;
deb-build)
    rm -rf "$scratch"
    mkdir -p "$scratch"
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
    deb=$(the_package)
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
    # Computed by dpkg-shlibdeps from the programs; the font the layout needs is in the package.
    # Each library the programs link is named by the package that holds it on this release
    # (Debian 13 renamed some for the 64-bit time ABI: libqt6core6t64).
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    for library in libQt6Widgets.so.6 libQt6Gui.so.6 libQt6Core.so.6 libstdc++.so.6 libc.so.6; do
        holders=$(dpkg-query -S "*/$multiarch/$library" 2>/dev/null | grep -v '^diversion ' |
                  sed 's/[:,].*//' | sort -u)
        [[ $(grep -c . <<<"$holders") -eq 1 ]] ||
            fail "not one installed package holds $multiarch/$library: '${holders//$'\n'/ }'"
        grep -qx "$holders" <<<"$names" || fail "the package does not depend on $holders ($library)"
    done
    debug_packages=("$scratch"/*-dbgsym_*)
    [[ ! -e "${debug_packages[0]}" ]] || fail "cpack made a -dbgsym package: ${debug_packages[*]}"
    ;;
deb-install)
    deb=$(the_package)
    root="$scratch/root"
    rm -rf "$root"
    dpkg -x "$deb" "$root"
    check_files "$root/usr"
    # Nothing the package holds names a search path into the build or install tree.
    dynamic=$(readelf -d "$root/usr/bin/$program")
    ! grep -Eq 'RPATH|RUNPATH' <<<"$dynamic" || fail "$program carries a library search path"
    # Each program is stripped.
    for bin in "$root/usr/bin/$program" "$root/usr/bin/lumeno-controller-sim" \
               "$root/usr/bin/lumeno-opener"; do
        sections=$(readelf -S "$bin")
        ! grep -Eq '\.(debug_info|symtab)( |$)' <<<"$sections" || fail "$bin is shipped unstripped"
    done
    run_program "$root/usr/bin/$program"
    "$root/usr/bin/lumeno-controller-sim" --help >/dev/null || fail "the simulator does not start"
    "$root/usr/bin/lumeno-opener" --version | grep -Eq '^lumeno-opener [0-9]' ||
        fail "lumeno-opener does not tell its version"
    ;;
deb-lintian)
    packages=("$(the_package)")
    report="$scratch/lintian.txt"
    status=0
    # Non-zero for an error or warning tag or for a failure of lintian itself.
    lintian --fail-on error,warning "${packages[@]}" >"$report" 2>&1 || status=$?
    cat "$report"
    [[ $status -eq 0 ]] || fail "lintian reports errors or warnings (status $status)"
    echo "lintian: no errors, no warnings on ${packages[*]##*/}"
    ;;
deb-hardening)
    deb=$(the_package)
    root="$scratch/hardening"
    rm -rf "$root"
    dpkg -x "$deb" "$root"
    programs=("$root/usr/bin/"*)
    branch_protection=()
    if [[ "$(dpkg-architecture -qDEB_HOST_ARCH)" != arm64 &&
          "$(hardening-check --help 2>&1)" == *--nobranchprotection* ]]; then
        branch_protection=(--nobranchprotection)
    fi
    [[ ${#programs[@]} -eq 3 ]] || fail "expected the three programs in usr/bin, found ${#programs[*]}"
    for bin in "${programs[@]}"; do
        # Control flow integrity is not checked: the code is compiled with -fcf-protection, but
        # Debian 12's C start files (crti.o, Scrt1.o) carry no CET marker, so the linker cannot
        # mark any program of this release as CET-ready (the system's own programs neither).
        # Branch protection (BTI and pointer authentication) exists on arm64 only; Debian 13's
        # tool asks for it on every architecture, Debian 12's knows no such check.
        options=(--nocfprotection "${branch_protection[@]}")
        expected=("Position Independent Executable: yes" "Stack protected: yes"
                  "Read-only relocations: yes" "Immediate binding: yes")
        if [[ "$(basename "$bin")" == "$program" ]]; then
            # The operator program's fortifiable calls (recv, poll, memcpy, memmove) write to
            # memory whose size the compiler cannot see at the call (the exchange's heap
            # buffer, memory behind pointers) or whose size it has checked at compile time (poll
            # on one local entry): no __*_chk call remains for the tool to find. That the
            # fortified headers were in force is checked on the compile commands below.
            options+=(--nofortify)
        else
            expected+=("Fortify Source functions: yes")
        fi
        out=$(hardening-check "${options[@]}" "$bin" 2>&1) || { echo "$out" >&2; fail "hardening-check: $bin"; }
        echo "$out"
        for line in "${expected[@]}"; do
            grep -qF " $line" <<<"$out" || fail "$(basename "$bin"): no '$line'"
        done
    done
    # Every C++ source of the build was compiled with the hardening flags.
    commands="$build/compile_commands.json"
    [[ -f "$commands" ]] || fail "no $commands"
    total=$(grep -c '"command"' "$commands")
    for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection \
                -fcf-protection -Werror=format-security; do
        with=$(grep '"command"' "$commands" | grep -c -- "$flag" || true)
        [[ $with -eq $total ]] || fail "$flag in $with of $total compile commands"
    done
    echo "hardening-check: the three programs hardened; all $total compile commands hardened"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
