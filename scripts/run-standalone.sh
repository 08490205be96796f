#!/usr/bin/env bash
# Installs the dependencies, builds everything and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build
exec build/deliverables/ULMOS_artefacts/Release/Standalone/ULMOS "$@"
