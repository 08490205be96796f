#!/usr/bin/env bash
# Measures the standalone program's CPU while its editor animates: a private JACK server
# on the dummy driver, two beeping JACK clients fed into the program's input through
# ALSA's JACK plug-in, the program on a virtual X display, its CPU time read from /proc
# over a number of seconds.
#   scripts/measure-editor-cpu.sh [build folder] [seconds] [window width] [beep level]
# A beep level of 0 plays silence: what the program costs while its editor has nothing to animate.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-20}
width=${3:-800}
height=$((width * 9 / 16))
level=${4:-1}
program=$build/deliverables/ULMOS_artefacts/Release/Standalone/ULMOS

"$root/scripts/install-deps.sh" jackd2 libasound2-plugins

work=$(mktemp -d)
# One name per worktree: a server killed before it could unregister leaves its slot in
# the JACK registry, and only a server of the same name takes that slot back.
server=ulmos-measure-$(basename "$root")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME/.config"

jackd -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null
jack_metro -n beepl -b 120 -f 880 -A "$(awk -v l="$level" 'BEGIN { print 0.5 * l }')" -D 150 >/dev/null 2>&1 &
pids+=($!)
jack_metro -n beepr -b 90 -f 660 -A "$(awk -v l="$level" 'BEGIN { print 0.4 * l }')" -D 200 >/dev/null 2>&1 &
pids+=($!)
sleep 1

cat >"$HOME/.asoundrc" <<ASOUND
pcm.!default {
    type jack
    playback_ports { 0 system:playback_1 1 system:playback_2 }
    capture_ports { 0 beepl:120_bpm 1 beepr:90_bpm }
}
ASOUND

cat >"$HOME/.config/ULMOS.settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Default ALSA Output" audioInputDeviceName="Default ALSA Input"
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
pids+=($!)

for _ in $(seq 50); do [[ -s $work/program.pid ]] && break; sleep 0.2; done
pid=$(cat "$work/program.pid")
sleep 8

ticks() { awk '{ print $14 + $15 }' "$1"; }
hz=$(getconf CLK_TCK)
start_all=$(ticks /proc/$pid/stat)
start_main=$(ticks /proc/$pid/task/$pid/stat)
sleep "$seconds"
end_all=$(ticks /proc/$pid/stat)
end_main=$(ticks /proc/$pid/task/$pid/stat)

echo "window: $(cat "$work/windows.txt")"
echo "JACK connections: $(jack_lsp -c | tr '\n' ' ')"
awk -v a=$((end_all - start_all)) -v m=$((end_main - start_main)) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "CPU over %d s: %.1f %% of one core (message thread %.1f %%)\n", s, 100 * a / hz / s, 100 * m / hz / s }'
kill "$pid"
