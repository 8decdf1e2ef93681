#!/usr/bin/env bash
# Installs what is missing, builds, and runs zovi-proxy with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVI_TESTS=OFF -DZOVI_BENCH=OFF
exec ./build/zovi-proxy "$@"
