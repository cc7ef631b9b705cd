#!/usr/bin/env bash
# Checks that the C++ sources git tracks under src, tools, tests, bench and fuzz are laid out as
# clang-format lays them out (.clang-format at the root): lists the files that differ and exits
# non-zero. With --fix it formats those files in place instead.
#   scripts/format-check.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case ${1:-} in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac
if ! command -v clang-format >/dev/null; then
  echo "clang-format is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi

pathspecs=()
for dir in src tools tests bench fuzz; do pathspecs+=("$dir/*.h" "$dir/*.cpp"); done
mapfile -d '' files < <(git ls-files -z -- "${pathspecs[@]}")
[[ ${#files[@]} -gt 0 ]] || { echo "no sources found" >&2; exit 1; }

if [[ $fix == 1 ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi

status=0
report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1) || status=$?
[[ $status -eq 0 ]] && exit 0
# One error per change; the file name is what matters.
differing=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  <<<"$report" | sort -u)
if [[ -z $differing ]]; then
  echo "$report" >&2  # clang-format itself failed
  exit 1
fi
echo "clang-format would change these files:" >&2
sed 's/^/  /' <<<"$differing" >&2
echo "Run scripts/format-check.sh --fix to format them." >&2
exit 1
