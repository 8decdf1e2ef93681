#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one for a bounded time:
#   scripts/fuzz.sh TARGET [SECONDS]     e.g. scripts/fuzz.sh config_fuzz 600
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?fuzz target, e.g. config_fuzz}; seconds=${2:-60}
bash scripts/install-deps.sh
command -v clang++ >/dev/null || apt-get install -y -qq clang >/dev/null
CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOVI_FUZZ=ON -DZOVI_TESTS=OFF -DZOVI_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target "$target"  # only what this target needs
corpus=fuzz-out/$target/corpus; mkdir -p "$corpus" fuzz-out/$target/crashes
seeds=fuzz/seeds/${target%_fuzz}
[ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
./build-fuzz/fuzz/$target -max_total_time="$seconds" -artifact_prefix=fuzz-out/$target/crashes/ "$corpus"
