#!/usr/bin/env bash
# Runs the Debian package's installed-package tests (debian/tests/control) with autopkgtest in
# a clean Debian system made for them alone:
#
#   tools/check-autopkgtest.sh PACKAGES [RELEASE]
#
# PACKAGES is a folder of tools/build-deb.sh's output: the .debian.tar.xz (its debian/tests)
# and the .deb. The testbed is a minimal Debian RELEASE (12 by default, debian_system in
# tools/lib.sh) with autopkgtest, into which apt installs the package from its file, with the
# dependencies it declares, and the tests' declared dependencies (dpkg-dev for autopkgtest
# itself); the tests then run in a network namespace that holds only loopback (autopkgtest's
# null virtualisation, in the testbed), so that nothing but the installed programs on
# 127.0.0.1 takes part, in an environment of its own (none of the caller's variables). The
# testbed is thrown away at the end; autopkgtest's summary and the tests' output are printed.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 PACKAGES [RELEASE]" >&2; exit 2; }
packages=$(cd "${1:?}" && pwd) release=${2:-12}
source "$(dirname "$0")/lib.sh"
fail() { echo "check-autopkgtest: FAIL: $*" >&2; exit 1; }
log() { echo "check-autopkgtest: $*"; }
[[ $(id -u) -eq 0 ]] || fail "the testbed is made with mmdebstrap as root (run it as root)"
"$(dirname "$0")/deps.sh" chroot >/dev/null

shopt -s nullglob
debian=("$packages"/*.debian.tar.xz)
debs=()
for deb in "$packages"/*.deb; do
    [[ "$deb" == *-dbgsym_* ]] || debs+=("$deb")
done
[[ ${#debian[@]} -eq 1 && ${#debs[@]} -eq 1 ]] ||
    fail "$packages holds no single .debian.tar.xz and package (tools/build-deb.sh)"
mapfile -t depends < <(tar -xOJf "${debian[0]}" debian/tests/control |
    sed -n 's/^Depends: *//p' | tr ',' '\n' | sed 's/^ *//; s/ *$//; s/ .*//' |
    grep -v '^lumeno-opener-http$' | grep -v '^@$' | LC_ALL=C sort -u)

# The hooks below name the scratch folder, and the package only from a copy in it: the
# package's own folder may hold a blank (plain_tmpdir).
scratch=$(plain_tmpdir)
trap 'rm -rf "${scratch:?}"' EXIT
mkdir -p "$scratch/src" "$scratch/debs"
cp "${debs[0]}" "$scratch/debs/"
tar -xJf "${debian[0]}" -C "$scratch/src"
log "testing ${debs[0]##*/} in a clean Debian $release (tests' dependencies: ${depends[*]})"
start=$SECONDS
status=0
debian_system "$release" /dev/null --include=autopkgtest,dpkg-dev,iproute2 \
    --customize-hook="mkdir -p \"\$1/testbed/debs\"" \
    --customize-hook="copy-in $scratch/debs/${debs[0]##*/} /testbed/debs" \
    --customize-hook="copy-in $scratch/src /testbed" \
    --customize-hook="chroot \"\$1\" sh -ec 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            /testbed/debs/*.deb ${depends[*]}'" \
    --customize-hook="chroot \"\$1\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
        unshare --net -- sh -ec 'ip link set lo up &&
        { autopkgtest --no-built-binaries --output-dir=/testbed/out /testbed/src -- null ||
          echo \$? >/testbed/out/status; }'" \
    --customize-hook="sync-out /testbed/out $scratch/out" >"$scratch/log" 2>&1 || status=$?
# autopkgtest's own status comes out in its output folder, so that a failed test still shows
# its output; the verdict is its summary's.
[[ $status -eq 0 && -f "$scratch/out/summary" ]] ||
    { tail -n 60 "$scratch/log"; fail "the testbed could not be made, or autopkgtest wrote no summary"; }
sed -n '/test window-drives-simulator: \[-/,/@@@@ summary/p' "$scratch/out/log" | sed 's/^/  /'
echo "autopkgtest's summary:"
sed 's/^/  /' "$scratch/out/summary"
# Every test that debian/tests/control names, each with a pass.
mapfile -t tests < <(sed -n 's/^Tests: *//p' "$scratch/src/debian/tests/control" | tr ' ,' '\n\n' | grep .)
[[ ${#tests[@]} -gt 0 ]] || fail "debian/tests/control names no test"
for test in "${tests[@]}"; do
    grep -q "^$test *PASS\$" "$scratch/out/summary" || fail "autopkgtest's summary holds no pass of $test"
done
! grep -qv ' PASS$' "$scratch/out/summary" || fail "autopkgtest's summary holds more than passes"
log "passed in $((SECONDS - start)) s"
