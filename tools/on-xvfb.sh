#!/usr/bin/env bash
# Runs a command on an X display of its own, Xvfb at 1024x768 with 24 bits (xvfb-run -a), which
# is not reset when its last client leaves: by default it is, and refuses a client that comes
# meanwhile, as the command's next one may:
#
#   tools/on-xvfb.sh COMMAND [ARGS...]
#
# xvfb-run keeps the display's authority file in a folder that it makes under TMPDIR, and hands
# that file's path to Xvfb unquoted: with a blank in TMPDIR, Xvfb reads another file and turns
# every client away. That one folder then goes under /tmp; COMMAND still gets the caller's
# TMPDIR, set or unset as it was.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

if [[ -v TMPDIR ]]; then
    caller=(env TMPDIR="$TMPDIR")
else
    caller=(env -u TMPDIR)
fi
auth_tmp=${TMPDIR:-/tmp}
[[ "$auth_tmp" != *[[:space:]]* ]] || auth_tmp=/tmp
TMPDIR=$auth_tmp exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "${caller[@]}" "$@"
