#!/usr/bin/env bash
# Installs what building and testing ULMOS needs on Debian 12, and the extra
# packages named as arguments, and generates the comma-decimal locale the
# number parsers are tested against. Runs apt-get through sudo unless already
# root; without either it says what to run as root instead.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source dpf-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libx11-dev libxext-dev libxrender-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev libexpat1-dev
    xvfb xauth x11-utils xdotool fontconfig-config fonts-inter
    jackd2 locales
    "$@"
)
test_locale=de_DE.UTF-8

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
locale -a 2>/dev/null | grep -ix 'de_DE.utf-\?8' > /dev/null && need_locale=0 || need_locale=1

((${#missing[@]} > 0 || need_locale)) || exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo > /dev/null; then
        echo "$0: this needs root and sudo is not installed. As root, run:" >&2
        if ((${#missing[@]} > 0)); then
            echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
        fi
        if ((need_locale)); then
            echo "    sed -i 's/^# *$test_locale/$test_locale/' /etc/locale.gen && locale-gen" >&2
        fi
        echo "(or run $0 itself as root), then run this again." >&2
        exit 1
    fi
    as_root=(sudo)
fi

if ((${#missing[@]} > 0)); then
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ((need_locale)); then
    "${as_root[@]}" sed -i "s/^# *$test_locale/$test_locale/" /etc/locale.gen
    "${as_root[@]}" locale-gen > /dev/null
fi
