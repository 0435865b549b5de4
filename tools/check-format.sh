#!/usr/bin/env bash
# Checks that every C++ source and header git tracks matches the committed .clang-format, and
# that shellcheck finds nothing at warning level or above in any shell script git tracks (the
# .sh files and the files whose first line starts them with bash or sh). Prints each finding
# and exits non-zero when there is any; to reformat the C++ files:
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format check: every C++ file matches .clang-format"

command -v shellcheck >/dev/null || { echo "shellcheck missing (tools/deps.sh test)" >&2; exit 1; }
scripts=()
while IFS= read -r -d '' file; do
    if [[ "$file" == *.sh ]] || head -n 1 -- "$file" | grep -Eq '^#!.*[/ ](ba)?sh( |$)'; then
        scripts+=("$file")
    fi
done < <(git ls-files -z)
[[ ${#scripts[@]} -gt 0 ]] || { echo "no shell script found" >&2; exit 1; }
# The helpers a script sources (tools/lib.sh) are read with it, from its folder or the top.
shellcheck --severity=warning --external-sources --source-path=SCRIPTDIR --source-path=. "${scripts[@]}"
echo "shell check: shellcheck finds nothing in ${#scripts[@]} scripts"
