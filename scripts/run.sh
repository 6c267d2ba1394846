#!/usr/bin/env bash
# Installs what is missing, builds and starts the station.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target vtgui
exec build/default/bin/vtgui "$@"
