#!/usr/bin/env bash
# Runs a Windows test program under Wine on a private Xvfb display and returns
# its exit code. The Wine prefix must be one of this test's own: Wine's desktop
# process has to start on this test's display.
# With ULMOS_WINE_DPI set (e.g. 144 for 150 %), Wine's display runs at that DPI.
# Usage: under_xvfb_wine.sh WINEPREFIX PROGRAM.exe [ARGUMENTS...]
set -euo pipefail

export WINEPREFIX=$(realpath -m "${1:?usage: under_xvfb_wine.sh WINEPREFIX PROGRAM.exe [ARGUMENTS...]}")
program=$(realpath "${2:?missing PROGRAM.exe}")
shift 2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    wineserver --kill 2> /dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 40); do
    [[ -s $work/display ]] && break
    sleep 0.25
done
[[ -s $work/display ]] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$WINEPREFIX"
wineserver --kill 2> /dev/null || true
wineboot --init > /dev/null 2>&1 || true
# Xvfb has no window manager: unmanaged windows need none to be shown or closed.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f > /dev/null 2>&1 \
    || { echo "FAIL: could not configure Wine's X11 driver" >&2; exit 1; }

wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "${ULMOS_WINE_DPI:-96}" /f > /dev/null 2>&1 \
    || { echo "FAIL: could not set Wine's display DPI" >&2; exit 1; }

status=0
bash "$(dirname "$0")/../../scripts/windows/wine-test.sh" "$program" "$@" || status=$?
exit "$status"
