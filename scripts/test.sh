#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

scripts/install-deps.sh
scripts/build.sh "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j"$(nproc)"
