#!/usr/bin/env bash
# lumeno-opener check under a real monitoring core: Debian's nagios4 with a configuration of
# its own that checks the simulated controller every second. The service must be OK, go
# CRITICAL when the simulator stops, OK again when it returns on the same port, and WARNING
# when the push button's alarm (di3, the alarm the configuration watches) turns on; the
# simulator presses its button for a moment every 10 to 40 s. Every wait is bounded.
#   check_with_nagios.sh NAGIOS OPENER SIMULATOR PASSWORD WORKDIR
# Runs inside the loopback-only namespace (tests/CMakeLists.txt registers it for in_loopback).
set -euo pipefail
nagios=$1 opener=$2 simulator=$3 password=$4 work=$5
source "$(dirname "$0")/../../tools/lib.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work"
# As root the core drops to the nagios user, which must reach its files and the program it
# runs: a checkout in a folder that only its owner may enter (root's home) is out of its reach,
# so they go into a folder of their own under /tmp, with a copy of the program, removed at the
# end.
own_work=""
if [[ $(id -u) -eq 0 ]]; then
    own_work=$(mktemp -d /tmp/lumeno-nagios.XXXXXX)
    work=$own_work
    cp "$opener" "$work/lumeno-opener"
    opener=$work/lumeno-opener
fi
mkdir -p "$work/spool/checkresults"
nagios_pid=""
cleanup() {
    [[ -z "$nagios_pid" ]] || { kill "$nagios_pid" 2>/dev/null || true; wait "$nagios_pid" 2>/dev/null || true; }
    stop_sim
    [[ -z "$own_work" ]] || rm -rf "$own_work"
}
trap cleanup EXIT

start_sim "$work/sim.log" "$simulator" --listen 127.0.0.1 --port 0 --password "$password"
port=$SIM_PORT

# The core runs as this user: as root it drops to the nagios user, which must reach the files.
user=$(id -un) group=$(id -gn)
if [[ $(id -u) -eq 0 ]]; then
    user=nagios group=nagios
    chown -R nagios:nagios "$work"
fi
cat >"$work/nagios.cfg" <<CFG
log_file=$work/nagios.log
cfg_file=$work/objects.cfg
status_file=$work/status.dat
status_update_interval=1
temp_file=$work/nagios.tmp
temp_path=$work
lock_file=$work/nagios.lock
check_result_path=$work/spool/checkresults
state_retention_file=$work/retention.dat
retain_state_information=0
nagios_user=$user
nagios_group=$group
check_external_commands=0
enable_notifications=0
use_syslog=0
interval_length=1
max_service_check_spread=1
max_host_check_spread=1
service_inter_check_delay_method=n
host_inter_check_delay_method=n
check_result_reaper_frequency=1
enable_flap_detection=0
illegal_macro_output_chars=\`~\$&|'"<>
CFG
cat >"$work/objects.cfg" <<CFG
define timeperiod {
    timeperiod_name always
    alias           always
    sunday          00:00-24:00
    monday          00:00-24:00
    tuesday         00:00-24:00
    wednesday       00:00-24:00
    thursday        00:00-24:00
    friday          00:00-24:00
    saturday        00:00-24:00
}
define command {
    command_name check_lumeno_opener
    command_line $opener --host \$HOSTADDRESS\$ --port \$ARG1\$ --timeout 3 check --warn-alarms di3
}
define contact {
    contact_name                  nobody
    host_notifications_enabled    0
    service_notifications_enabled 0
    host_notification_period      always
    service_notification_period   always
    host_notification_options     n
    service_notification_options  n
    host_notification_commands    check_lumeno_opener
    service_notification_commands check_lumeno_opener
}
define host {
    host_name          gate
    address            127.0.0.1
    max_check_attempts 1
    check_period       always
    contacts           nobody
}
define service {
    host_name           gate
    service_description Gate controller
    check_command       check_lumeno_opener!$port
    max_check_attempts  1
    check_interval      1
    retry_interval      1
    check_period        always
    notification_period always
    contacts            nobody
}
CFG
[[ $(id -u) -ne 0 ]] || chown nagios:nagios "$work"/*.cfg
"$nagios" -v "$work/nagios.cfg" >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "the configuration does not verify"; }
"$nagios" "$work/nagios.cfg" >"$work/nagios.out" 2>&1 &
nagios_pid=$!

# The service's state (0 to 3) and output from the core's status file; "-" before the first.
service_state() {
    awk '/^servicestatus \{/ { inside = 1 } inside && /^\tcurrent_state=/ { state = substr($0, 16) }
         inside && /^\tplugin_output=/ { output = substr($0, 16) }
         inside && /^\thas_been_checked=/ { checked = substr($0, 19) }
         /^\t\}/ { inside = 0 } END { if (checked == 1) print state " " output; else print "-" }' \
        "$work/status.dat" 2>/dev/null || echo "-"
}
# wait_for STATE SECONDS: until the core shows STATE, at most SECONDS.
wait_for() {
    local want=$1 limit=$2 now
    for _ in $(seq $((limit * 4))); do
        now=$(service_state)
        if [[ "$now" == "$want "* ]]; then
            echo "core: $now"
            return 0
        fi
        kill -0 "$nagios_pid" 2>/dev/null || { cat "$work/nagios.out" "$work/nagios.log"; fail "the core ended"; }
        sleep 0.25
    done
    tail -n 20 "$work/nagios.log" >&2
    fail "the service is not in state $want after $limit s (it shows: $now)"
}

wait_for 0 30
stop_sim
wait_for 2 30
[[ "$(service_state)" == "2 LUMENO OPENER CRITICAL - no connection to the controller" ]] ||
    fail "CRITICAL says: $(service_state)"
start_sim "$work/sim.log" "$simulator" --listen 127.0.0.1 --port "$port" --password "$password"
wait_for 0 30
wait_for 1 90
[[ "$(service_state)" == "1 LUMENO OPENER WARNING - Gate "*"Push button alarm ENABLED"* ]] ||
    fail "WARNING says: $(service_state)"
echo "nagios: OK, CRITICAL without the controller, OK again, WARNING on the watched alarm"
