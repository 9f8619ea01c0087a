#!/usr/bin/env bash
# Checks that every tracked C and C++ source is formatted as .clang-format says; lists the
# files that are not. `./dev format` reformats them in place.
#   scripts/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp' ':!:fixtures/**/*.S')
if [ "${1:-}" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i
  exit 0
fi
# clang-format names each file that differs in its diagnostics ("<file>:<line>:<col>: error: ...").
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run -Werror 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ ${#bad[@]} -ne 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  echo "check_format: ${#bad[@]} of ${#files[@]} files differ from .clang-format (run ./dev format)" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
