#!/usr/bin/env bash
# Installs the Debian packages that a command needs, when missing:
#   tools/deps.sh run     build and run the program and the simulated controller
#   tools/deps.sh test    the test suite (the sanitiser and fuzz builds, the format check)
#   tools/deps.sh bench   build the benchmarks
#   tools/deps.sh bench-run  build and run them (tools/bench.sh)
#   tools/deps.sh windows the Windows cross build, Wine and the zip check (tools/test-windows.sh)
#   tools/deps.sh chroot  the checks on a Debian made afresh (tools/check-fresh-debian.sh)
#   tools/deps.sh release the release (tools/release.sh): the Debian package, the Windows
#                         packages, the source archive and the bills of materials
# Several needs may be named at once. Safe to run again and again: it asks apt only for what
# dpkg does not already have.
set -euo pipefail

run=(build-essential cmake ninja-build pkg-config
     qt6-base-dev qt6-base-dev-tools libgl-dev libasio-dev fonts-liberation)
# The loopback-only network namespace (unshare, ip); the release's own clang (Debian 12: 14,
# Debian 13: 19) by its unversioned names, with its sanitiser and libFuzzer runtimes and llvm,
# whose llvm-symbolizer names the functions in the sanitisers' reports (the leak suppressions
# match those names); the release's clang-format; Qt's private window-system interface for the queued-input tests; windres for the
# Windows resource check; the format and shell checks, and git, which lists their files; the
# validators of the desktop entry and the metainfo, the Debian package's dependency computation
# and checker, and hardening-check; the screen-reader test's reader, speech server and
# synthesiser, buses, window manager, key sender, X property reader and AT-SPI client; Python
# with a JSON schema validator for the bills of materials, and gpg for their signed checksums;
# the platform theme qt6ct for the window's theme test, and stress-ng to load the machine
# while the screen-reader test is repeated (docs/accessibility.md);
# for the reproducibility check's second build disorderfs (another file order) and locales (its
# locale, compiled in its work folder), and diffoscope-minimal for its report of a difference;
# the mingw-w64 runtime and headers, whose versions the Windows notices name (package.deb_bom);
# the monitoring core nagios4-core that runs lumeno-opener's check, and prometheus for
# promtool, which checks its metrics (tests/cli).
test=(xvfb xauth iproute2 util-linux git
      clang libclang-rt-dev llvm qt6-base-private-dev
      binutils-mingw-w64-x86-64 clang-format shellcheck
      desktop-file-utils appstream dpkg-dev lintian devscripts
      orca speech-dispatcher speech-dispatcher-espeak-ng at-spi2-core dbus-daemon dbus-bin
      openbox xdotool x11-utils python3-pyatspi gir1.2-atspi-2.0
      python3 python3-jsonschema gnupg disorderfs locales diffoscope-minimal qt6ct stress-ng
      gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev nagios4-core prometheus)
# Google Benchmark and libcurl to build the benchmarks (the test command builds them), and curl,
# whose run one benchmark compares lumeno-opener's with; to run them the static web server nginx
# that the exchange is compared against.
bench=(libbenchmark-dev libcurl4-openssl-dev curl)
bench_run=(nginx-light)
# The mingw-w64 compilers (posix threads), Wine to run the Windows build, Xvfb for its windows,
# dpkg-dev for apt-get source (tools/windows/build-qt.sh builds Qt for Windows from it), and
# for tools/windows/check-zip.sh unzip, xwininfo (x11-utils) and import (imagemagick); the
# release files' tools: zip, wixl and msitools for the installer (faketime fixes its times),
# osslsigncode and openssl for signing, xdotool to find the installed program's window.
windows=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb xauth dpkg-dev
         fonts-liberation unzip x11-utils imagemagick
         zip wixl msitools faketime osslsigncode openssl xdotool)
# Packages whose install would start a service, as PACKAGE:SERVICE. Debian's nginx would serve
# its default site on port 80 on every address; the benchmark starts nginx itself, on loopback
# only, with a configuration of its own. The service neither starts during the install nor
# at boot afterwards. Debian's prometheus would scrape and serve on port 9090; the tests only
# use its promtool, and nagios4-core's service would start a core of its own; the test starts one.
services=(nginx-light:nginx prometheus:prometheus nagios4-core:nagios4)

# mmdebstrap makes the fresh Debian systems (tools/lib.sh: debian_system), also the clean ones
# the Debian package is built and tested in (tools/build-deb.sh, tools/check-autopkgtest.sh),
# as another user with uidmap's newuidmap; lintian checks that build; piuparts installs,
# upgrades, removes and purges the Debian package in one; dpkg-dev makes the previous
# version's package and its index; git clones the commit into the new system.
chroot=(mmdebstrap uidmap lintian piuparts dpkg-dev git)

# The Debian package's tools (file: the package's generator reads the programs' kinds with it),
# git for the source archive, Python with a JSON schema validator for the bills of materials,
# gpg to sign the checksums; the Windows packages need the windows list too.
release=(dpkg-dev file git gzip python3 python3-jsonschema gnupg)

[[ $# -gt 0 ]] || { echo "usage: $0 run|test|bench|bench-run|windows|chroot|release ..." >&2; exit 2; }
packages=("${run[@]}")
for need in "$@"; do
    case "$need" in
        run) ;;
        test) packages+=("${test[@]}") ;;
        bench) packages+=("${bench[@]}") ;;
        bench-run) packages+=("${bench[@]}" "${bench_run[@]}") ;;
        windows) packages+=("${windows[@]}") ;;
        chroot) packages+=("${chroot[@]}") ;;
        release) packages+=("${release[@]}" "${windows[@]}") ;;
        *) echo "$0: unknown need '$need' (run, test, bench, bench-run, windows, chroot or release)" >&2
           exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
    # A minimal system has no sudo: the missing packages are then the root's to install.
    command -v sudo >/dev/null || {
        echo "$0: no sudo here; as root, install them with:" >&2
        echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    }
    sudo="sudo"
fi

# The services of the missing packages. While they are installed, the policy layer of
# invoke-rc.d (a policy-rc.d that answers 101, "action forbidden") keeps any service from
# starting; it is only added when the machine has none, and removed afterwards.
quiet=()
for entry in "${services[@]}"; do
    [[ " ${missing[*]} " == *" ${entry%%:*} "* ]] && quiet+=("${entry#*:}")
done
policy=/usr/sbin/policy-rc.d
if [[ ${#quiet[@]} -gt 0 && ! -e $policy ]]; then
    trap '$sudo rm -f "$policy"' EXIT
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
fi

# Another install on this machine holds dpkg's lock for a while: wait for it instead of failing.
lock_wait=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock_wait[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock_wait[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"

if [[ ${#quiet[@]} -gt 0 && -d /run/systemd/system ]]; then
    $sudo systemctl disable --quiet "${quiet[@]/%/.service}"
fi
