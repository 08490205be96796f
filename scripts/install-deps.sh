#!/usr/bin/env bash
# Installs what building and testing ULMOS needs on Debian 12, and the extra
# packages named as arguments. Runs apt-get through sudo unless already root.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source dpf-source
    libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrender-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev libexpat1-dev
    xvfb xauth x11-utils xdotool fontconfig-config fonts-inter
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
    as_root=()
    [[ $(id -u) -eq 0 ]] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
