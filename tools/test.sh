#!/usr/bin/env bash
# Builds everything and runs the whole test suite, and the Windows build's under Wine
# (tools/test-windows.sh). On a fresh Debian 12 machine it first installs what is missing.
# The tests run in a network namespace that holds only loopback where the machine allows one,
# so no test can reach any other address.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tools/deps.sh test
rc=0

# The sources match the committed .clang-format.
tools/check-format.sh || rc=1

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENO_WERROR=ON
cmake --build build -j "$jobs"

# The same suite again under AddressSanitizer (leak checking included) and UBSan, built by
# clang, and the fuzz targets, each run for a bounded time (fuzz/README.md).
san_flags=(-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" -DLUMENO_WERROR=ON)
cmake -S . -B build-asan -G Ninja "${san_flags[@]}" -DLUMENO_SANITIZE=ON
cmake --build build-asan -j "$jobs"
cmake -S . -B build-fuzz -G Ninja "${san_flags[@]}" -DLUMENO_FUZZ=ON
cmake --build build-fuzz -j "$jobs" --target lumeno_fuzz

export QT_QPA_PLATFORM=offscreen
export LUMENO_ROOT="$root" LUMENO_JOBS="$jobs"
run_suites() {
    local rc=0 supp="$LUMENO_ROOT/tests/robust/sanitizers"
    ctest --test-dir build --output-on-failure -j "$LUMENO_JOBS" --timeout 600 || rc=1
    ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure -j "$LUMENO_JOBS" --timeout 900 || rc=1
    ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$LUMENO_JOBS" --timeout 120 || rc=1
    return "$rc"
}
export -f run_suites
if unshare --net true 2>/dev/null; then
    unshare --net -- bash -c 'ip link set lo up && run_suites' || rc=1
else
    echo "note: no network namespace available here; running the tests in the machine's own network"
    run_suites || rc=1
fi

# The Windows suite: the cross build under Wine, and the window against the Windows simulator.
tools/test-windows.sh || rc=1
exit "$rc"
