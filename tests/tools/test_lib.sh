#!/usr/bin/env bash
# The shell helpers of tools/lib.sh that the test command and the release scripts stand on:
#   - in_loopback: where the machine allows a network namespace, the command sees loopback
#     and nothing else; where it allows none, CI=true refuses to run the command at all, and
#     without it the command runs after a note;
#   - cache_value: an entry of any type from a build's CMakeCache.txt, exactly that entry,
#     and nothing for a missing entry or a folder that is not configured.
#   test_lib.sh ROOT
set -uo pipefail
source "${1:?usage: test_lib.sh ROOT}/tools/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "${work:?}"' EXIT
failures=0
check() { # description, then the command that must succeed
    local what=$1
    shift
    if "$@"; then echo "PASS: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

if unshare --net true 2>/dev/null; then
    links=$(in_loopback ip -o link show | awk -F': ' '{print $2}')
    check "in_loopback shows loopback only (saw: ${links//$'\n'/ })" test "$links" = lo
else
    echo "SKIP: no network namespace here; in_loopback's namespace goes unchecked"
fi

# A machine without namespaces, as unshare fails there.
without_namespaces() (
    unshare() { return 1; }
    in_loopback "$@"
)
CI=true without_namespaces touch "$work/refused" 2>/dev/null
status=$?
check "CI=true refuses to run without a namespace" test "$status" -ne 0 -a ! -e "$work/refused"
CI="" without_namespaces touch "$work/ran" 2>"$work/note"
status=$?
check "without CI the command runs, after a note" test "$status" -eq 0 -a -e "$work/ran" -a -s "$work/note"

mkdir -p "$work/build"
cat >"$work/build/CMakeCache.txt" <<'CACHE'
// A comment line with LUMENO_FACTORY_PASSWORD:STRING=not this
CMAKE_PROJECT_VERSION:STATIC=1.2.3
LUMENO_FACTORY_PASSWORD:STRING=Other pw&"1
LUMENO_FACTORY_PASSWORD_XML:STRING=wrong entry
Qt6_DIR:PATH=/opt/qt/lib/cmake/Qt6
CMAKE_HOME_DIRECTORY:INTERNAL=/src/lumeno
CACHE
while IFS='|' read -r name expected; do
    check "cache_value $name" test "$(cache_value "$work/build" "$name")" = "$expected"
done <<'ROWS'
CMAKE_PROJECT_VERSION|1.2.3
LUMENO_FACTORY_PASSWORD|Other pw&"1
Qt6_DIR|/opt/qt/lib/cmake/Qt6
CMAKE_HOME_DIRECTORY|/src/lumeno
NO_SUCH_ENTRY|
ROWS
check "cache_value of a folder that is not configured is empty" \
    test -z "$(cache_value "$work/nowhere" CMAKE_PROJECT_VERSION)"

[[ $failures -eq 0 ]] || { echo "$failures failed"; exit 1; }
