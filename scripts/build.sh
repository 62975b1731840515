#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=$(bash "$root/scripts/bootstrap.sh" | tail -n 1)
build=${KESTRUNE_BUILD_DIR:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q "KESTRUNE_DEPS_PREFIX:.*=$prefix\$" "$build/CMakeCache.txt"; then
  printf '[build] configuring %s\n' "$build" >&2
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKESTRUNE_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
fi
# Work trees of the same project share one compiler cache: paths are taken
# relative to the tree, so a second tree's first build is mostly cache hits.
export CCACHE_BASEDIR=$root CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrune-ccache}
# Ninja's own progress: one line kept in place on a terminal, a line per
# compiled file otherwise (a first build of everything takes a few minutes).
printf '[build] building into %s\n' "$build" >&2
cmake --build "$build" -j "$(nproc)"
