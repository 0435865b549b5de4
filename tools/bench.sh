#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every one of them: the status exchange against the
# in-process server, a static web server (nginx) and the controller simulator; memory over
# many exchanges; text work; the Connect path in the window; start-up; one status read by
# lumeno-opener as a whole process against curl -s. On a fresh Debian 12
# machine it first installs what is missing (tools/deps.sh bench-run, nginx included: deps.sh
# keeps its service from starting).
#
# Every server listens on 127.0.0.1 only: nginx runs with a private configuration in a
# temporary folder and serves a static 2 KiB status document; the simulator runs with
# --listen 127.0.0.1 --port 0. Both, and the benchmarks, are pinned to one CPU (the last one,
# or LUMENO_BENCH_CPU), so that a hand-over between client and server is a switch on that CPU,
# not a wake-up of another, idle virtual CPU; the exchange benchmark runs once more unpinned,
# for context only (on a virtual machine those wake-ups swamp the figures).
#
# Results: build-bench/bench-results/ (one text file per benchmark and summary.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tools/lib.sh

tools/deps.sh bench-run

build="$root/build-bench"
jobs=$(nproc)
# Release, as the program ships.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENO_WERROR=ON -DLUMENO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target bench_exchange bench_memory bench_text bench_window \
    bench_startup bench_sim_senders bench_sim_log bench_cli lumeno-opener lumeno-controller-sim

results="$build/bench-results"
mkdir -p "$results"
cpu=${LUMENO_BENCH_CPU:-$((jobs - 1))}
pin=(taskset -c "$cpu")

work=$(mktemp -d)
nginx_pid=""
cleanup() {
    [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    stop_sim
    rm -rf "${work:?}"
}
trap cleanup EXIT

# A free port on loopback: tried at random, at most 50 times.
free_port() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 20000))
        if ! ss -Hltn "sport = :$port" | grep -q .; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Waits up to 10 s for something to listen on 127.0.0.1:$1.
wait_listening() {
    for _ in $(seq 100); do
        ss -Hltn "src 127.0.0.1 and sport = :$1" | grep -q . && return 0
        sleep 0.1
    done
    return 1
}

# nginx: one worker, no keep-alive (so it closes first after each answer, as the controller
# does), no access log, a static current_state.xml made by the benchmarks' own document maker.
targets=()
if command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]]; then
    nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
    nginx_port=$(free_port)
    mkdir -p "$work/www" "$work/tmp"
    "$build/bench/bench_exchange" --write-document="$work/www/current_state.xml"
    chmod 755 "$work" "$work/www"
    chmod 644 "$work/www/current_state.xml"
    # The folders in double quotes: TMPDIR, and so the work folder, may hold a blank.
    cat >"$work/nginx.conf" <<EOF
worker_processes 1;
pid "$work/nginx.pid";
error_log "$work/nginx-error.log" warn;
daemon off;
events { worker_connections 512; }
http {
    access_log off;
    keepalive_timeout 0;
    default_type text/xml;
    client_body_temp_path "$work/tmp/body";
    proxy_temp_path "$work/tmp/proxy";
    fastcgi_temp_path "$work/tmp/fastcgi";
    uwsgi_temp_path "$work/tmp/uwsgi";
    scgi_temp_path "$work/tmp/scgi";
    server {
        listen 127.0.0.1:$nginx_port;
        root "$work/www";
        location / { }
    }
}
EOF
    "${pin[@]}" "$nginx_bin" -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
    nginx_pid=$!
    if wait_listening "$nginx_port"; then
        targets+=("--target=nginx=127.0.0.1:$nginx_port")
    else
        echo "note: nginx did not start; see $work/nginx-error.log" >&2
    fi
else
    echo "note: nginx is not installed; the exchange runs without it" >&2
fi

# The controller simulator; it prints the port it listens on.
if start_sim "$work/sim.log" "${pin[@]}" "$build/sim/lumeno-controller-sim" \
    --listen 127.0.0.1 --port 0; then
    targets+=("--target=sim=127.0.0.1:$SIM_PORT")
else
    echo "note: the simulator did not start; the exchange runs without it" >&2
fi

run() {
    local name=$1
    shift
    echo "== $name"
    "$@" --benchmark_color=false | tee "$results/$name.txt"
}

export QT_QPA_PLATFORM=offscreen
run exchange "${pin[@]}" "$build/bench/bench_exchange" "${targets[@]}" \
    --benchmark_enable_random_interleaving=true
run exchange-unpinned "$build/bench/bench_exchange" "${targets[@]}" \
    --benchmark_enable_random_interleaving=true
run memory "${pin[@]}" "$build/bench/bench_memory"
run text "${pin[@]}" "$build/bench/bench_text"
run window "${pin[@]}" "$build/bench/bench_window"
run startup "${pin[@]}" "$build/bench/bench_startup"
run sim-senders "${pin[@]}" "$build/bench/bench_sim_senders"
run sim-log "${pin[@]}" "$build/bench/bench_sim_log"
summaries=(exchange exchange-unpinned memory text window startup sim-senders sim-log)
# One status as a whole lumeno-opener process against curl -s, on the simulator's address.
if [[ -n "${SIM_PORT:-}" ]]; then
    run cli "${pin[@]}" "$build/bench/bench_cli" "--target=127.0.0.1:$SIM_PORT" \
        --benchmark_enable_random_interleaving=true
    summaries+=(cli)
fi

{
    echo "# Benchmark summary, $(date -u +%Y-%m-%dT%H:%MZ)"
    echo
    echo "Machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))," \
        "pinned runs on CPU $cpu; $(uname -sr)"
    for name in "${summaries[@]}"; do
        echo
        echo "## $name"
        echo
        grep '^|' "$results/$name.txt" || true
    done
} >"$results/summary.md"
echo
cat "$results/summary.md"
