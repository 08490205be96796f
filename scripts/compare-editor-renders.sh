#!/usr/bin/env bash
# Compares what two builds of the editor draw: runs the editor's picture tests of two
# test programs (for example a copy of build/tests/ulmos_tests made before a change, and
# the one after it), each writing its pictures into its own folder, and compares the
# pictures byte for byte. The repaint test renders fixed moments of a tone, beeps, a mono
# signal, clipping and the fade-out at 800 x 450 and 1600 x 900, partially and whole.
#   scripts/compare-editor-renders.sh OLD_ulmos_tests NEW_ulmos_tests [gtest filter]
set -euo pipefail

old=$1
new=$2
filter=${3:-*EditorRepaint*:*Snapshot*:*Scope*:*Meter*}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for side in old new; do
    ULMOS_UI_SNAPSHOT_DIR=$work/$side "${!side}" --gtest_filter="$filter" --gtest_brief=1 >"$work/$side.log" 2>&1 ||
        { cat "$work/$side.log"; echo "$side tests failed"; exit 1; }
done

different=0
compared=0
for picture in "$work"/old/*.png; do
    name=$(basename "$picture")
    compared=$((compared + 1))
    if [[ ! -f $work/new/$name ]]; then
        echo "missing in the new build: $name"
        different=$((different + 1))
    elif ! cmp -s "$picture" "$work/new/$name"; then
        echo "differs: $name"
        different=$((different + 1))
    fi
done
echo "$compared pictures compared, $different differ"
((compared > 0 && different == 0))
