#!/usr/bin/env bash
# Each core folder includes only itself and the folders below it, and nothing
# under core/ or diagnostics/ includes the window or the programs. The CMake
# libraries mirror the same order; this check names the offending line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
declare -A allowed=(
  [core/base]="base"
  [core/platform]="base platform"
  [diagnostics]="base platform"
  [core/settings]="base platform settings"
  [core/net]="base platform settings net"
  [core/update]="base platform settings net update"
  [core/launcher]="base platform settings net update launcher"
  [core/patch]="base platform settings net update patch"
)
fail=0
for dir in "${!allowed[@]}"; do
  [ -d "$dir" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
    case $inc in
      core/*)
        folder=$(cut -d/ -f2 <<<"$inc")
        if ! grep -qw -- "$folder" <<<"${allowed[$dir]}"; then
          echo "$file reaches up: $inc"; fail=1
        fi ;;
      diagnostics/*)
        [ "$dir" = diagnostics ] || { echo "$file includes the diagnostic log: $inc"; fail=1; } ;;
      ui/* | app/*)
        echo "$file includes the window or a program: $inc"; fail=1 ;;
    esac
  done < <(grep -rn '#include "' "$dir" --include='*.h' --include='*.cpp' || true)
done
[ $fail = 0 ] && echo "every folder includes only what sits below it"
exit $fail
