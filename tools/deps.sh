#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, when missing.
# Safe to run again and again: it asks apt only for what dpkg does not already have.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libasio-dev
    fonts-liberation
    xvfb xauth
    iproute2 util-linux
    binutils-mingw-w64-x86-64
)
# Areas of the project append what they need here.
if [[ -f "$(dirname "$0")/deps.extra" ]]; then
    mapfile -t -O "${#packages[@]}" packages < <(grep -v '^\s*#' "$(dirname "$0")/deps.extra" | tr -s ' \t' '\n' | sed '/^$/d')
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
