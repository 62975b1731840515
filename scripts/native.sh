#!/usr/bin/env bash
# Configures and builds the native Linux build of the portable core with
# Debian's clang 14 (native/CMakeLists.txt), one folder per sanitizer, beside
# the Windows build and never touching it:
#   address  AddressSanitizer and UndefinedBehaviorSanitizer: the threading
#            core's tests, the fuzz targets and their replay test
#   thread   ThreadSanitizer: the threading core's tests
# Usage: native.sh address|thread   (prints the build folder as its last line)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitizer=${1:?usage: native.sh address|thread}
case $sanitizer in
  address) name=asan ;;
  thread) name=tsan ;;
  *) echo "native.sh: unknown sanitizer $sanitizer" >&2; exit 2 ;;
esac
bash "$root/scripts/bootstrap.sh" >/dev/null
build=${KESTRUNE_BUILD_DIR:-$root/build}/native/$name
if [ ! -f "$build/build.ninja" ]; then
  printf '[native] configuring %s\n' "$build" >&2
  CC=clang-14 CXX=clang++-14 cmake -S "$root/native" -B "$build" -G Ninja \
    -DKESTRUNE_SANITIZER="$sanitizer" \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
fi
export CCACHE_BASEDIR=$root CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrune-ccache}
printf '[native] building %s\n' "$build" >&2
cmake --build "$build" -j "$(nproc)" >&2
echo "$build"
