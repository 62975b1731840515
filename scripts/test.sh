#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
. "$root/scripts/wine-env.sh"
wine_start
cd "$build"
ctest --output-on-failure --timeout 1500 "$@"
