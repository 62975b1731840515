# Sourced by the benchmark scripts: their common set-up, wall-clock timing
# of one command and the arithmetic of the figures they print.

# Builds the program, loads the Wine set-up ($build) and makes $work, a
# folder of the benchmark's own named after $1, with a Wine prefix inside:
# stopping that prefix's wineserver at the end leaves the test suite's and
# everyone else's alone. The folder goes when the script exits.
bench_start() {
  bash "$root/scripts/build.sh" >/dev/null
  . "$root/scripts/wine-env.sh"
  work=$(mktemp -d "/tmp/kestrune-$1-bench.XXXXXX")
  export WINEPREFIX="$work/wine"
  wine_start
  trap bench_cleanup EXIT
}
bench_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
seconds() { python3 -c 'import time; print(time.time())'; }
timeit() {  # prints elapsed seconds of a command, its output discarded
  local t0 t1
  t0=$(seconds)
  "$@" >/dev/null 2>&1
  t1=$(seconds)
  python3 -c "print(f'{$t1-$t0:.3f}')"
}
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
best() { python3 -c "import sys; print(f'{min(map(float, sys.argv[1:])):.3f}')" "$@"; }

# The sample client of the benchmarks in folder $1: about $2 MB, $3 small
# files and four large ones. Half of each file is random and half repeated
# (game data is partly compressible), or all of it random when $4 is
# "random" (the update benchmark measures transfer and hashing, not
# inflating).
make_client() {
  local client=$1 size_mb=$2 small=$3 content=${4:-mixed} small_total_kb large_mb i
  mkdir -p "$client/system" "$client/textures" "$client/maps"
  small_total_kb=$((small * 48))
  large_mb=$(((size_mb - small_total_kb / 1024) / 4))
  [ "$large_mb" -lt 1 ] && large_mb=1
  python3 - "$client" "$small" "$content" <<'PY'
import os, random, sys
root, count, content = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rnd = random.Random(7)
for i in range(count):
    folder = os.path.join(root, "textures" if i % 2 else "maps", "d%03d" % (i % 97))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
        n = rnd.randint(1024, 96 * 1024)
        if content == "random":
            f.write(os.urandom(n))
        else:
            f.write(os.urandom(n // 2) + bytes([i % 251]) * (n - n // 2))
PY
  for i in 1 2 3 4; do
    if [ "$content" = random ]; then
      head -c "${large_mb}M" /dev/urandom >"$client/system/big$i.pak"
    else
      { head -c "$((large_mb / 2))M" /dev/urandom; head -c "$((large_mb - large_mb / 2))M" /dev/zero; } \
        >"$client/system/big$i.pak"
    fi
  done
}
