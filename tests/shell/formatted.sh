#!/usr/bin/env bash
# Every product file is formatted with the repository's .clang-format: a
# change that is not fails here with the file names, before review does.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null; then
  echo "clang-format is missing: scripts/bootstrap.sh installs it" >&2
  exit 1
fi
mapfile -t files < <(find app core diagnostics ui \( -name '*.cpp' -o -name '*.h' \) | sort)
bad=()
for file in "${files[@]}"; do
  if ! clang-format --dry-run --Werror --style=file "$file" >/dev/null 2>&1; then
    bad+=("$file")
  fi
done
if [ ${#bad[@]} -ne 0 ]; then
  printf 'not formatted (run clang-format -i on it): %s\n' "${bad[@]}"
  exit 1
fi
echo "${#files[@]} product files formatted"
