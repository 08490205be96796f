#!/usr/bin/env bash
# Cross-builds the Windows x64 deliverables (ULMOS.exe, ULMOS.vst3, ULMOS.clap)
# and their tests with MinGW-w64, and runs the tests under Wine.
# Usage: scripts/windows/build-and-test.sh [BUILD_DIR]   (default: build-windows)
# Runs as root: installs what it needs from Debian first.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(realpath -m "${1:-$repo/build-windows}")
jobs=${ULMOS_JOBS:-$(nproc)}

step() { printf '\n== %s (%ss)\n' "$1" "$SECONDS"; }

step "Debian packages"
"$repo/scripts/windows/install-packages.sh"

step "Static libpng, libjpeg, expat and GoogleTest for Windows"
"$repo/scripts/windows/build-deps.sh" "$build_dir/deps"

step "Configure"
cmake -S "$repo" -B "$build_dir/cross" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DULMOS_WINDOWS_DEPS="$build_dir/deps/prefix" \
    -DULMOS_BUILD_BENCHMARKS=OFF

step "Build"
cmake --build "$build_dir/cross" -j"$jobs"

artefacts="$build_dir/cross/deliverables/ULMOS_artefacts/Release"
ls -d "$artefacts/Standalone/ULMOS.exe" "$artefacts/VST3/ULMOS.vst3/Contents/x86_64-win/ULMOS.vst3" \
    "$artefacts/CLAP/ULMOS.clap"

step "Tests under Wine"
export WINEDEBUG=-all
# Wine names Unix files in the locale's character set: with UTF-8 a Windows file
# name takes the length on disk that the tests expect, whatever the caller's locale.
export LC_ALL=C.UTF-8
export WINEPREFIX="$build_dir/cross/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
# One wineserver for the whole run, so each test program starts quickly.
wineboot --init > /dev/null 2>&1 || true
wineserver --persistent=120 || true
status=0
# Each test runs once: scripts/windows/wine-test.sh alone runs again a Wine
# process that ended at start-up without output, and the log below names it.
ctest --test-dir "$build_dir/cross" --output-on-failure --timeout 300 -j"$jobs" || status=$?
grep -h 'at start-up without output' "$build_dir/cross/Testing/Temporary/LastTest"*.log || true
wineserver --kill || true
exit "$status"
