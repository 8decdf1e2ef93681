#!/usr/bin/env bash
# Checks formatting of every C++ file, and runs clang-tidy over the sources (or the files given).
#   scripts/lint.sh            format check + clang-tidy on src/
#   scripts/lint.sh FILE...    clang-tidy on these files only
set -euo pipefail
cd "$(dirname "$0")/.."
# clang cannot read GCC precompiled headers: a configure-only folder without them.
cmake -S . -B build-lint -G Ninja -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
status=0
if (($# == 0)); then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror || status=1
  set -- $(git ls-files 'src/*.cpp')
fi
clang-tidy -p build-lint --quiet --extra-arg=-DASIO_HAS_CO_AWAIT=1 --extra-arg=-DASIO_HAS_STD_COROUTINE=1 "$@" 2>/dev/null | grep -E 'warning:|error:' && status=1
exit $status
