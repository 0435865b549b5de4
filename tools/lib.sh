# Shell helpers shared by the scripts under tools/: source it, do not run it.
#   source "$root/tools/lib.sh"

# in_loopback CMD [ARGS...]: runs CMD (a program or an exported shell function) in a network
# namespace that holds only loopback, so that nothing it starts can reach another address.
# Where the machine allows no namespace it says so and runs CMD in the machine's own network.
in_loopback() {
    if unshare --net true 2>/dev/null; then
        unshare --net -- bash -c 'ip link set lo up && "$@"' in_loopback "$@"
    else
        echo "note: no network namespace available here; running in the machine's own network" >&2
        "$@"
    fi
}
