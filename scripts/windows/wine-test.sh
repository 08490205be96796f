#!/usr/bin/env bash
# Runs a Windows test program under Wine and returns its exit code. Wine now and
# then ends a process at start-up, before it prints anything, when many start at
# once: a run that failed with no output at all is run again, at most twice, and
# says so. Any other failure counts at once.
# Usage: wine-test.sh PROGRAM.exe [ARGUMENTS...]   (WINE names the wine to use)
set -uo pipefail

wine=${WINE:-wine}
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

for attempt in 1 2 3; do
    "$wine" "$@" 2> "$err" | tee "$out"
    status=${PIPESTATUS[0]}
    cat "$err" >&2
    if ((status == 0)) || [[ -s $out || -s $err ]] || ((attempt == 3)); then
        exit "$status"
    fi
    echo "wine-test.sh: $(basename "$1") exited with $status at start-up without output; running it again" >&2
done
