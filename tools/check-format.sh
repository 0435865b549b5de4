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
# Qt 6.8's QTRY_* macros narrow their time-out to int inside themselves, which -Wconversion
# rejects there; Debian 12's Qt 6.4 accepts them, so a build here would not show it. The tests
# wait with QTest::qWaitFor instead.
if git grep -n -E '\bQTRY_[A-Z0-9_]+ *\(' -- '*.cpp' '*.h'; then
    echo "QTRY_* found (above): with Qt 6.8 it fails the build; wait with QTest::qWaitFor" >&2
    exit 1
fi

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
