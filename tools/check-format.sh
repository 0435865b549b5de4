#!/usr/bin/env bash
# Checks that every C++ source and header git tracks matches the committed .clang-format.
# Prints each difference and exits non-zero when any file does not match; to fix them all:
#   git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
echo "format check: every C++ file matches .clang-format"
