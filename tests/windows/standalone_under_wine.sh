#!/usr/bin/env bash
# Starts the Windows standalone program under Wine on a private Xvfb display,
# waits for its window "ULMOS", asks it to close the way Windows does
# (WM_CLOSE through taskkill) and checks that it ended and left its settings
# file in the roaming application-data folder.
# The Wine prefix must be one of this test's own: Wine's desktop process has
# to start on this test's display (started without one, the framework's
# display enumeration finds no adapter and the program crashes).
# With --damaged-settings it first puts a settings file the framework's parser
# cannot read (a self-referencing DTD entity) in its place and checks that the
# program still shows its window, keeps the file aside as it was and tells the
# user in an alert window "ULMOS settings".
# Usage: standalone_under_wine.sh [--damaged-settings] ULMOS.exe WINEPREFIX [SCREENSHOT.xwd]
set -euo pipefail

damaged=
if [[ ${1:-} == --damaged-settings ]]; then
    damaged=1
    shift
fi
exe=$(realpath "${1:?usage: standalone_under_wine.sh [--damaged-settings] ULMOS.exe WINEPREFIX [SCREENSHOT.xwd]}")
export WINEPREFIX=$(realpath -m "${2:?missing WINEPREFIX}")
screenshot=${3:-}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [[ -n $app_pid ]] && kill -9 "$app_pid" 2> /dev/null || true
    wineserver --kill 2> /dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

wait_for() {   # wait_for SECONDS COMMAND...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        (( SECONDS < deadline )) || return 1
        sleep 0.25
    done
}

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$WINEPREFIX"
wineserver --kill 2> /dev/null || true
wineboot --init > /dev/null 2>&1 || true
# Xvfb has no window manager: Wine's managed windows would wait 2 s each for
# one to confirm their withdrawal when the program closes them.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f > /dev/null 2>&1 \
    || fail "could not configure Wine's X11 driver"
settings_files() { find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/ULMOS/ULMOS.settings' 2> /dev/null; }
settings_files | xargs -r rm -f
if [[ -n $damaged ]]; then
    roaming=$(find "$WINEPREFIX/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/AppData/Roaming' ! -path '*/Public/*' | head -n 1)
    [[ -n $roaming ]] || fail "no AppData/Roaming folder in the Wine prefix"
    rm -rf "$roaming/ULMOS"
    mkdir -p "$roaming/ULMOS"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE PROPERTIES [<!ENTITY a "&a;">]>\n<PROPERTIES>\n  <VALUE name="windowX" val="&a;"/>\n</PROPERTIES>\n' \
        > "$work/damaged.settings"
    cp "$work/damaged.settings" "$roaming/ULMOS/ULMOS.settings"
fi

# Wine now and then ends a process at start-up, before it prints anything, when many
# start at once: such a start is tried again, at most twice, and says so.
ended_silently=
window_shown() {
    if ! kill -0 "$app_pid" 2> /dev/null; then
        [[ -s $work/app.log ]] || { ended_silently=1; return 0; }
        fail "the program ended by itself: $(cat "$work/app.log")"
    fi
    xwininfo -name ULMOS 2> /dev/null | grep -q 'Map State: IsViewable'
}
for attempt in 1 2 3; do
    ended_silently=
    wine "$exe" > "$work/app.log" 2>&1 &
    app_pid=$!
    wait_for 60 window_shown || fail "no window \"ULMOS\" was shown"
    [[ -n $ended_silently ]] || break
    ((attempt < 3)) || fail "the program ended at start-up without output three times"
    echo "standalone_under_wine.sh: the program ended at start-up without output; starting it again" >&2
done

geometry=$(xwininfo -name ULMOS)
width=$(awk '/Width:/ { print $2 }' <<< "$geometry")
height=$(awk '/Height:/ { print $2 }' <<< "$geometry")
(( width >= 200 && height >= 150 )) || fail "window is only ${width}x${height}"
echo "window \"ULMOS\" shown, ${width}x${height}"

if [[ -n $damaged ]]; then
    alert_shown() { xwininfo -name 'ULMOS settings' 2> /dev/null | grep -q 'Map State: IsViewable'; }
    wait_for 30 alert_shown || fail "no alert \"ULMOS settings\" was shown"
    kept=("$roaming"/ULMOS/ULMOS.settings.damaged-*)
    [[ ${#kept[@]} == 1 && -f ${kept[0]} ]] || fail "the damaged file was not kept aside: $(ls "$roaming/ULMOS")"
    cmp -s "$work/damaged.settings" "${kept[0]}" || fail "${kept[0]} is not the damaged file as it was"
    echo "alert shown, damaged file kept as ${kept[0]#"$WINEPREFIX"/}"
fi

# Give the editor a moment to paint before an optional screenshot.
sleep 2
[[ -n $screenshot ]] && xwd -silent -name ULMOS > "$screenshot"

close_started=$SECONDS
wine taskkill /IM "$(basename "$exe")" > /dev/null 2>&1 || fail "taskkill found no ULMOS process"
wait_for 60 bash -c "! kill -0 $app_pid 2> /dev/null" || fail "the program did not end after WM_CLOSE"
app_pid=
echo "program ended $((SECONDS - close_started)) s after WM_CLOSE"

settings=$(settings_files)
[[ -n $settings ]] || fail "no AppData/Roaming/ULMOS/ULMOS.settings after the program ended"
grep -q 'filterState' "$settings" || fail "settings file has no filterState: $(cat "$settings")"
echo "settings written to ${settings#"$WINEPREFIX"/}"
echo "ok"
