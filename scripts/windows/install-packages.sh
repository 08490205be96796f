#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build and its Wine tests need,
# and the deb-src entry that apt-get source needs for libpng and libjpeg.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64
    binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    cmake ninja-build dpkg-dev googletest
    juce-modules-source dpf-source
    wine wine64 icoutils python3 xvfb xauth x11-utils
)

sources=/etc/apt/sources.list.d/ulmos-deb-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    cat > "$sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

# apt-get source needs the deb-src lists even when every package is there.
if (( ${#missing[@]} )) || ! compgen -G "/var/lib/apt/lists/*_source_Sources*" > /dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    if (( ${#missing[@]} )); then
        apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
    fi
fi
