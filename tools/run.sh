#!/usr/bin/env bash
# Builds the program and the simulated controller, installing what is missing on a fresh
# Debian 12 machine, starts the simulator on 127.0.0.1:8080 and then the window. The simulator
# stops when the window closes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "No display here (DISPLAY and WAYLAND_DISPLAY are empty): run it on a virtual one with 'xvfb-run -a tools/run.sh' (tools/deps.sh test installs xvfb-run)." >&2
    exit 1
fi

tools/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Lumeno_Opener_HTTP lumeno-controller-sim

sim=build/sim/lumeno-controller-sim
sim_log=build/controller-sim.log
# The simulator takes the factory password the window was built with.
password=$(cache_value build LUMENO_FACTORY_PASSWORD)
trap stop_sim EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_sim "$sim_log" "$sim" --listen 127.0.0.1 --port 8080 --password "$password" ||
    { echo "Is port 8080 in use? The log is $sim_log" >&2; exit 1; }

echo "Simulated controller on 127.0.0.1:8080, password $password; its log is $sim_log"
echo "In the window type IP 127.0.0.1, port 8080 and the password, then press Connect."
status=0
build/app/Lumeno_Opener_HTTP "$@" || status=$?
exit "$status"
