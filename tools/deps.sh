#!/usr/bin/env bash
# Installs the Debian packages that a command needs, when missing:
#   tools/deps.sh run     build and run the program and the simulated controller
#   tools/deps.sh test    the test suite (the sanitiser and fuzz builds, the format check)
#   tools/deps.sh bench   the benchmarks
#   tools/deps.sh windows the Windows cross build and Wine (tools/test-windows.sh)
# Several needs may be named at once. Safe to run again and again: it asks apt only for what
# dpkg does not already have.
set -euo pipefail

run=(build-essential cmake ninja-build pkg-config
     qt6-base-dev qt6-base-dev-tools libgl-dev libasio-dev fonts-liberation)
# The loopback-only network namespace (unshare, ip); clang 14 with its sanitiser and libFuzzer
# runtimes; Qt's private window-system interface for the queued-input tests; windres for the
# Windows resource check; the format check; the validators of the desktop entry and the
# metainfo, and the Debian package's dependency computation and checker.
test=(xvfb xauth iproute2 util-linux
      clang clang-14 libclang-rt-14-dev qt6-base-private-dev
      binutils-mingw-w64-x86-64 clang-format-14
      desktop-file-utils appstream dpkg-dev lintian)
# Google Benchmark, and libcurl to compare against. tools/bench.sh installs the web server it
# compares against itself.
bench=(libbenchmark-dev libcurl4-openssl-dev)
# The mingw-w64 compilers (posix threads), Wine to run the Windows build, Xvfb for its windows,
# and dpkg-dev for apt-get source (tools/windows/build-qt.sh builds Qt for Windows from it).
windows=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb xauth dpkg-dev
         fonts-liberation unzip)

[[ $# -gt 0 ]] || { echo "usage: $0 run|test|bench|windows ..." >&2; exit 2; }
packages=("${run[@]}")
for need in "$@"; do
    case "$need" in
        run) ;;
        test) packages+=("${test[@]}") ;;
        bench) packages+=("${bench[@]}") ;;
        windows) packages+=("${windows[@]}") ;;
        *) echo "$0: unknown need '$need' (run, test, bench or windows)" >&2; exit 2 ;;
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
[[ $(id -u) -eq 0 ]] || sudo="sudo"
# Another install on this machine holds dpkg's lock for a while: wait for it instead of failing.
lock_wait=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock_wait[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock_wait[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"
