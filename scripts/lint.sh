#!/usr/bin/env bash
# Checks formatting of every C++ file, and runs clang-tidy over the sources (or the files given).
#   scripts/lint.sh            format check + clang-tidy on src/
#   scripts/lint.sh FILE...    clang-tidy on these files only
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || cmake -S . -B build -G Ninja >/dev/null
status=0
if (($# == 0)); then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror || status=1
  set -- $(git ls-files 'src/*.cpp')
fi
clang-tidy -p build --quiet "$@" 2>/dev/null | grep -E 'warning:|error:' && status=1
exit $status
