#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in an optimised build with
# debug information, and the unit tests once more under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j"$jobs")

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZOVI_SANITIZE=ON -DZOVI_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -L unit -j"$jobs")

bash scripts/test-windows.sh
