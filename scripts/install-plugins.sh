#!/bin/sh
# Installs the built plug-ins for the current user: ULMOS.vst3 into ~/.vst3 and
# ULMOS.clap into ~/.clap.
#
# Usage: scripts/install-plugins.sh [build folder]   (default: build)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
products=
for folder in "$build"/deliverables/ULMOS_artefacts/*/; do
    if [ -d "$folder/VST3/ULMOS.vst3" ]; then
        products=$folder
        break
    fi
done

if [ -z "$products" ] || [ ! -d "$products/VST3/ULMOS.vst3" ] || [ ! -f "$products/CLAP/ULMOS.clap" ]; then
    echo "install-plugins: no built ULMOS.vst3 and ULMOS.clap under $build (build the targets ULMOS_VST3 and ULMOS_CLAP first)" >&2
    exit 1
fi

mkdir -p "$HOME/.vst3" "$HOME/.clap"
rm -rf "$HOME/.vst3/ULMOS.vst3"
cp -R "$products/VST3/ULMOS.vst3" "$HOME/.vst3/"
cp "$products/CLAP/ULMOS.clap" "$HOME/.clap/ULMOS.clap"
echo "installed $HOME/.vst3/ULMOS.vst3 and $HOME/.clap/ULMOS.clap"
