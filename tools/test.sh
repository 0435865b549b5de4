#!/usr/bin/env bash
# Builds everything and runs the whole test suite. On a fresh Debian 12 machine it first
# installs what is missing. The tests run in a network namespace that holds only loopback
# where the machine allows one, so no test can reach any other address.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tools/deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENO_WERROR=ON
cmake --build build -j "$jobs"

export QT_QPA_PLATFORM=offscreen
ctest_cmd=(ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600)
if unshare --net true 2>/dev/null; then
    exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "${ctest_cmd[@]}"
fi
echo "note: no network namespace available here; running the tests in the machine's own network"
exec "${ctest_cmd[@]}"
