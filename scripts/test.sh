#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the sanitized build (AddressSanitizer + UBSan): every unit test and every black-box test;
#   2. the optimised build with debug information: only the program, and the black-box tests
#      against it (the build users get);
#   3. the Windows program, cross-built with MinGW-w64: its unit tests, the program against real
#      peers and the installer, under Wine (scripts/test-windows.sh).
# Each stage checks that no test was skipped unless tests/skip_allowlist.txt names it.
# The benchmarks are never built here. ZOVI_TEST_JOBS sets how many tests run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${ZOVI_TEST_JOBS:-$(($(nproc) * 2))}

# run_tests DIR [ctest options...]: runs the tests of a build folder, then checks its skips.
run_tests() {
  local dir=$1; shift
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --output-junit junit.xml "$@" || status=$?
  /usr/bin/python3 scripts/check_skips.py tests/skip_allowlist.txt "$dir/junit.xml" || status=1
  return $status
}

stage() { echo "== $* ($(date -u +%H:%M:%S))"; }

stage "sanitized build"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZOVI_SANITIZE=ON -DZOVI_BENCH=OFF
stage "sanitized build: unit and black-box tests"
ASAN_OPTIONS=detect_leaks=1 run_tests build-asan

stage "optimised build"
# Packaging (cpack) builds only what is installed, not every test program.
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVI_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON --target zovi-proxy
stage "optimised build: black-box tests"
run_tests build -L e2e

stage "Windows: cross-built, tested under Wine"
bash scripts/test-windows.sh build-win
stage "done"
