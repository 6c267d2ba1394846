#!/usr/bin/env bash
# Formats every C and C++ file git tracks, or only the files named.
# The generated star table is left as its generator writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | grep -v '^catalog/bright_star_table.cpp$')
fi
[ "${#files[@]}" -eq 0 ] || clang-format -i "${files[@]}"
