#!/usr/bin/env bash
# Measures the standalone program's CPU while its editor animates: a private JACK server
# on the dummy driver, two beeping JACK clients fed into the program's input, the program
# on a virtual X display, its CPU time read from /proc over a number of seconds, in all
# and per thread.
#   scripts/measure-editor-cpu.sh [build folder] [seconds] [window width] [beep level] [device]
# A beep level of 0 plays silence: what the program costs while its editor has nothing to animate.
# The device is "jack" (the program's own JACK client, the default) or "alsa" (ALSA's JACK
# plug-in, which adds its own threads and copies).
# ULMOS_MEASURE_PERF=FILE also records a call-graph profile of the measured seconds into FILE
# (ULMOS_MEASURE_PERF_OPTIONS: perf record options instead of -g, e.g. "--call-graph dwarf -F 250").
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-20}
width=${3:-800}
height=$((width * 9 / 16))
level=${4:-1}
device=${5:-jack}
program=$build/deliverables/ULMOS_artefacts/Release/Standalone/ULMOS

case $device in
    jack) "$root/scripts/install-deps.sh" jackd2 ;;
    alsa) "$root/scripts/install-deps.sh" jackd2 libasound2-plugins ;;
    *) echo "$0: device must be jack or alsa, not $device" >&2; exit 2 ;;
esac
if [[ -n ${ULMOS_MEASURE_PERF:-} ]]; then "$root/scripts/install-deps.sh" linux-perf; fi

work=$(mktemp -d)
# One name per worktree: a server killed before it could unregister leaves its slot in
# the JACK registry, and only a server of the same name takes that slot back.
server=ulmos-measure-$(basename "$root")
pids=()
program_pid=
display_pid=
cleanup() {
    # The program first: xvfb-run then ends and takes its X server with it.
    if [[ -n $program_pid ]]; then kill "$program_pid" 2>/dev/null || true; fi
    if [[ -n $display_pid ]]; then wait "$display_pid" 2>/dev/null || true; fi
    # The JACK clients before their server; a client that outlives it may hang, so it is not waited for.
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null || true; done
    sleep 0.5
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME/.config"

jackd -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null
# jack_metro refuses an amplitude of 0: silence is no beeping clients at all.
beeping=$(awk -v l="$level" 'BEGIN { print (l > 0) }')
if ((beeping)); then
    jack_metro -n beepl -b 120 -f 880 -A "$(awk -v l="$level" 'BEGIN { print 0.5 * l }')" -D 150 >/dev/null 2>&1 &
    pids+=($!)
    jack_metro -n beepr -b 90 -f 660 -A "$(awk -v l="$level" 'BEGIN { print 0.4 * l }')" -D 200 >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
fi

if [[ $device == alsa ]]; then
    cat >"$HOME/.asoundrc" <<ASOUND
pcm.!default {
    type jack
    playback_ports { 0 system:playback_1 1 system:playback_2 }
    capture_ports { 0 beepl:120_bpm 1 beepr:90_bpm }
}
ASOUND
    setup='deviceType="ALSA" audioOutputDeviceName="Default ALSA Output" audioInputDeviceName="Default ALSA Input"'
else
    setup='deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
fi

cat >"$HOME/.config/ULMOS.settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP $setup
                 audioDeviceRate="48000" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS

xvfb-run -a -s "-screen 0 1920x1080x24" sh -c '
    "$1" >"$2/program.log" 2>&1 &
    program=$!
    echo $program >"$2/program.pid"
    sleep 4
    if [ "$3" != 800 ]; then
        window=$(xdotool search --pid $program --onlyvisible | head -n 1)
        xdotool windowsize "$window" "$3" "$4"
        sleep 2
    fi
    xwininfo -root -tree | grep -i ulmos | head -n 3 >"$2/windows.txt" || true
    wait $program' sh "$program" "$work" "$width" "$height" &
display_pid=$!

for _ in $(seq 50); do [[ -s $work/program.pid ]] && break; sleep 0.2; done
pid=$(cat "$work/program.pid")
program_pid=$pid
sleep 3

# The program's JACK client takes the system's capture ports when it starts: feed it the beeps instead.
if [[ $device == jack ]]; then
    for _ in $(seq 50); do jack_lsp | grep -q '^ULMOS:in_2$' && break; sleep 0.2; done
    for n in 1 2; do jack_disconnect "system:capture_$n" "ULMOS:in_$n" 2>/dev/null || true; done
    if ((beeping)); then
        jack_connect beepl:120_bpm ULMOS:in_1
        jack_connect beepr:90_bpm ULMOS:in_2
    fi
fi
sleep 5

# utime + stime of a /proc stat line; the name in brackets may hold spaces, so count after it.
ticks() { sed 's/.*) //' "$1" 2>/dev/null | awk '{ print $12 + $13 }'; }
snapshot() {
    ticks /proc/$pid/stat >"$1.all"
    : >"$1.threads"
    for task in /proc/$pid/task/*; do
        printf '%s\t%s\t%s\n' "$(basename "$task")" "$(ticks "$task/stat")" "$(cat "$task/comm" 2>/dev/null)" >>"$1.threads"
    done
}

if [[ -n ${ULMOS_MEASURE_PERF:-} ]]; then
    perf record ${ULMOS_MEASURE_PERF_OPTIONS:--g} -o "$ULMOS_MEASURE_PERF" -p "$pid" -- sleep "$seconds" >"$work/perf.log" 2>&1 &
    perf_pid=$!
fi
snapshot "$work/start"
sleep "$seconds"
snapshot "$work/end"
[[ -n ${ULMOS_MEASURE_PERF:-} ]] && wait "$perf_pid"

hz=$(getconf CLK_TCK)
echo "window: $(cat "$work/windows.txt")"
echo "device: $device"
echo "JACK connections: $(jack_lsp -c | tr '\n' ' ')"
awk -v a="$(($(cat "$work/end.all") - $(cat "$work/start.all")))" -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "CPU over %d s: %.1f %% of one core\n", s, 100 * a / hz / s }'
# Per thread, the message thread (the process's own id) first; threads of one name are added up.
awk -F'\t' -v hz="$hz" -v s="$seconds" -v main="$pid" '
    NR == FNR { start[$1] = $2; next }
    {
        name = ($1 == main ? "message thread" : $3)
        if (!(name in used)) order[++n] = name
        used[name] += $2 - start[$1]
        count[name]++
    }
    END {
        for (i = 1; i <= n; ++i) {
            name = order[i]
            printf "  %-24s %5.1f %%%s\n", name, 100 * used[name] / hz / s, (count[name] > 1 ? " (" count[name] " threads)" : "")
        }
    }' "$work/start.threads" "$work/end.threads"
