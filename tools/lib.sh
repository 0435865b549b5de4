# shellcheck shell=bash
# Shell helpers shared by the scripts under tools/: source it, do not run it.
#   source "$root/tools/lib.sh"

# The folder of this file, so that the helpers find the other commands wherever they are called.
lumeno_tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# in_loopback CMD [ARGS...]: runs CMD (a program or an exported shell function) in a network
# namespace that holds only loopback, so that nothing it starts can reach another address.
# Where the machine allows no namespace (unshare --net needs root or user namespaces), CMD
# would run in the machine's own network, where only the tests' own care keeps them on
# loopback: under CI=true that fails without running CMD; elsewhere it says so and runs CMD.
in_loopback() {
    if unshare --net true 2>/dev/null; then
        unshare --net -- bash -c 'ip link set lo up && "$@"' in_loopback "$@"
    elif [[ "${CI:-}" == true ]]; then
        echo "in_loopback: no network namespace available here (unshare --net fails); with" \
             "CI=true nothing runs outside one" >&2
        return 1
    else
        echo "note: no network namespace available here; running in the machine's own network," \
             "where nothing but the tests themselves keeps them on loopback" >&2
        "$@"
    fi
}

# start_sim LOG CMD [ARGS...]: starts the simulated controller by CMD in the background, its
# output in LOG, and waits up to 10 s for its first line "listening on ADDRESS:PORT" (a Windows
# simulator under Wine ends it in CR). Sets SIM_PID and SIM_PORT and returns 0; prints the log
# and returns 1 when the simulator ends or says nothing in time. CMD is the simulator itself
# or a wrapper of it (taskset, tools/windows/wine-run.sh) and carries its options: every
# caller listens on 127.0.0.1. stop_sim ends it.
start_sim() {
    local log=$1 line
    shift
    SIM_PORT=""
    # The log exists before the simulator starts, so that the first look for its line cannot
    # come before the background shell has opened it.
    : >"$log"
    "$@" >"$log" 2>&1 &
    SIM_PID=$!
    for _ in $(seq 100); do
        line=$(head -n 1 "$log" | tr -d '\r')
        if [[ "$line" =~ ^listening\ on\ .*:([0-9]+)$ ]]; then
            # shellcheck disable=SC2034 # read by the caller
            SIM_PORT=${BASH_REMATCH[1]}
            return 0
        fi
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "the simulated controller did not start (${*}):" >&2
    cat "$log" >&2
    stop_sim
    return 1
}

# stop_sim: ends the simulator that start_sim started, if it still runs, and waits for it.
stop_sim() {
    [[ -n "${SIM_PID:-}" ]] || return 0
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
}

# wine_dll_path QT_PREFIX: the WINEPATH that lets the cross build's programs find their DLLs:
# Qt's bin/ under QT_PREFIX and the folders where the mingw-w64 compiler keeps its runtime
# (libstdc++, libgcc_s, winpthread), as the compiler itself names them. Wine maps / as drive
# Z:, so a Linux path becomes a Windows one without asking Wine.
wine_dll_path() {
    local cxx=x86_64-w64-mingw32-g++-posix dll dir seen path="" dirs=("$1/bin")
    for dll in libstdc++-6.dll libwinpthread-1.dll; do
        # The compiler prints the bare name for a file it does not have.
        dll=$("$cxx" -print-file-name="$dll") && [[ -f "$dll" ]] || continue
        dir=$(realpath "$(dirname "$dll")")
        # Each folder once, compared whole: Qt's may hold blanks.
        for seen in "${dirs[@]}"; do
            [[ "$seen" == "$dir" ]] && continue 2
        done
        dirs+=("$dir")
    done
    for dir in "${dirs[@]}"; do
        path+="${path:+;}Z:${dir//\//\\}"
    done
    echo "$path"
}

# cache_value BUILD NAME: the value of the entry NAME in BUILD/CMakeCache.txt, whatever its type
# (STRING, PATH, STATIC, INTERNAL...); nothing when BUILD is not configured or has no such entry.
cache_value() {
    local cache="${1:?cache_value: no build folder}/CMakeCache.txt"
    [[ -f "$cache" ]] || return 0
    sed -n "s/^${2:?cache_value: no entry name}:[A-Z]*=//p" "$cache"
}

# qt_windows_prefix: the install prefix of the Qt for Windows to cross-build against:
# LUMENO_QT_WINDOWS_PREFIX when set, else the one tools/windows/build-qt.sh builds once per
# machine (with LUMENO_QT_BUILD_JOBS jobs, default LUMENO_JOBS or every core; a second caller
# waits for a build under way). Fails when that prefix is no folder.
qt_windows_prefix() {
    local prefix=${LUMENO_QT_WINDOWS_PREFIX:-}
    if [[ -z "$prefix" ]]; then
        prefix=$(LUMENO_QT_BUILD_JOBS=${LUMENO_QT_BUILD_JOBS:-${LUMENO_JOBS:-$(nproc)}} \
                 "$lumeno_tools/windows/build-qt.sh" | tail -n 1) || return 1
    fi
    [[ -d "$prefix" ]] || { echo "no Qt for Windows in '$prefix'" >&2; return 1; }
    echo "$prefix"
}

# await_part FILE: waits (up to an hour) for the word that tools/test.sh writes into FILE once a
# part has ended, for a part that runs beside it: the folder that the part made, or "failed".
# Prints the folder; returns 1 when the part failed or no word came in time.
await_part() {
    local file=$1 start=$SECONDS word
    until [[ -f "$file" ]]; do
        ((SECONDS - start < 3600)) || { echo "no word in $file after an hour" >&2; return 1; }
        sleep 2
    done
    word=$(cat "$file")
    [[ "$word" != failed && -d "$word" ]] || { echo "$file: the part failed" >&2; return 1; }
    echo "$word"
}

# unmounted DIR: true when nothing is mounted at DIR or below it, so that rm -rf stays inside it.
unmounted() {
    local dir
    dir=$(realpath -m "${1:?}")
    findmnt -rn -o TARGET | awk -v d="$dir" '$0 == d || index($0, d "/") == 1 { m = 1 } END { exit m }'
}

# debian_codename RELEASE: the code name of Debian RELEASE (12 or 13, or the code name itself).
debian_codename() {
    case "$1" in
        12 | bookworm) echo bookworm ;;
        13 | trixie) echo trixie ;;
        *) echo "no Debian release '$1' known here (12 or 13)" >&2; return 1 ;;
    esac
}

# debian_entries CODENAME: one one-line apt entry for each Debian archive and suite of this
# machine's apt sources (one-line or deb822, as apt itself reads them), with their components,
# for the release CODENAME. Where this machine names that release, its own entries; else those
# of the Debian release it runs, each suite renamed (bookworm-updates becomes trixie-updates):
# the same archives offer both.
debian_entries() {
    local want=$1
    apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(CODENAME) $(COMPONENT)'         'Created-By: Packages' 'Origin: Debian' |
    awk -v want="$want" '
        $1 != "deb" { next }
        {   split($3, s, "-"); base = s[1]; rest = substr($3, length(base) + 1)
            if (base == "sid" || base == "experimental" || rest ~ /backports/) next
            key = base SUBSEP $2 " " rest
            if (!(key in parts)) { order[n++] = key; rel[base] = 1 }
            if ((" " parts[key] " ") !~ (" " $4 " ")) parts[key] = parts[key] " " $4 }
        END {
            from = (want in rel) ? want : ""
            if (from == "") for (r in rel) { from = r; break }
            for (i = 0; i < n; i++) {
                split(order[i], k, SUBSEP)
                if (k[1] != from) continue
                split(k[2], u, " ")
                print "deb " u[1] " " want u[2] parts[order[i]]
            } }'
}

# debian_system RELEASE TARGET [MMDEBSTRAP_OPTIONS...]: makes a minimal Debian RELEASE (12 or
# 13) system (mmdebstrap, variant apt: the essential packages and apt, as a newcomer's minimal
# system has) at TARGET, a folder or a tarball, from Debian's archive. Its
# /etc/apt/sources.list holds the one-line entries of debian_entries. The packages that this
# machine's apt cache already holds are hard-linked (on another file system copied) into the
# new system's cache rather than downloaded again; apt checks each against the archive's index
# all the same, and takes only those of the new system's own versions. dpkg does without
# fsync: such a system is thrown away after its check, and the packages unpack the same.
debian_system() {
    local codename target=$2 entries
    codename=$(debian_codename "$1") || return 1
    shift 2
    mapfile -t entries < <(debian_entries "$codename")
    if [[ ${#entries[@]} -eq 0 ]]; then
        echo "this machine's apt sources name no Debian archive to take $codename from" >&2
        return 1
    fi
    echo "a minimal Debian $codename at $target from: $(printf '[%s] ' "${entries[@]}")"
    # The hook runs under sh, with the new system's folder as $1.
    mmdebstrap --variant=apt --mode=root --dpkgopt=force-unsafe-io \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives" &&
            { find /var/cache/apt/archives -maxdepth 1 -name "*.deb" \
                  -exec cp -l -t "$1/var/cache/apt/archives" {} + 2>/dev/null ||
              find /var/cache/apt/archives -maxdepth 1 -name "*.deb" \
                  -exec cp -t "$1/var/cache/apt/archives" {} +; }' \
        "$@" "$codename" "$target" "${entries[@]}"
}

# plain_tmpdir: makes a new folder for what mmdebstrap's special hooks (copy-in, sync-out) name:
# they split their arguments at blanks and take no quotes, so it lies under TMPDIR when that
# path holds no blank, else under /tmp. Prints its path.
plain_tmpdir() {
    local base=${TMPDIR:-/tmp}
    [[ "$base" != *[[:space:]]* ]] || base=/tmp
    mktemp -d "$base/lumeno.XXXXXX"
}

# debian12_system TARGET [MMDEBSTRAP_OPTIONS...]: debian_system for Debian 12.
debian12_system() {
    debian_system 12 "$@"
}
