#!/usr/bin/env bash
# lumeno-opener metrics against the text exposition format's own checker (promtool, Debian's
# prometheus package): the metrics of a status from the simulated controller, and those of a
# controller that does not answer, must both pass with no finding.
#   check_metrics.sh PROMTOOL OPENER SIMULATOR PASSWORD WORKDIR
set -euo pipefail
promtool=$1 opener=$2 simulator=$3 password=$4 work=$5
source "$(dirname "$0")/../../tools/lib.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
trap stop_sim EXIT
start_sim "$work/sim.log" "$simulator" --listen 127.0.0.1 --port 0 --password "$password"

# check NAME EXPECTED_UP EXPECTED_STATUS ARGS...: the metrics pass, and say up EXPECTED_UP.
check() {
    local name=$1 up=$2 expected=$3 status=0 findings
    shift 3
    "$opener" "$@" metrics >"$work/$name.prom" 2>"$work/$name.err" || status=$?
    [[ $status -eq $expected ]] || fail "$name: exit status $status, not $expected"
    grep -qx "lumeno_opener_up $up" "$work/$name.prom" || fail "$name: no lumeno_opener_up $up"
    status=0
    findings=$("$promtool" check metrics <"$work/$name.prom" 2>&1) || status=$?
    [[ -z "$findings" && $status -eq 0 ]] || { cat "$work/$name.prom"; fail "$name: promtool: $findings"; }
    echo "$name: $(grep -c '^# TYPE' "$work/$name.prom") metrics, promtool finds nothing"
}
check status 1 0 --host 127.0.0.1 --port "$SIM_PORT"
port=$SIM_PORT
stop_sim
check "no answer" 0 4 --host 127.0.0.1 --port "$port"
