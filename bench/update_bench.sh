#!/usr/bin/env bash
# Update-engine benchmark against reference tools, in one run on the same
# data. Not a test: it prints ratios and never fails on a time.
#
#   BENCH_SIZE_MB  total client size (default 2048)
#   BENCH_SMALL    number of small files (default 4000)
#   BENCH_ROUNDS   interleaved rounds of each comparison; the best of each
#                  side counts (default 2)
#
# Builds a client of several thousand small files and a few large ones,
# packs it with the test fixture code, serves it from loopback nginx and
# compares, in its own Wine prefix (it never touches another prefix's
# wineserver):
#   update of an empty folder     vs  aria2c, 8 connections, same archives
#                                     (goal: at least 0.8 of its throughput)
#   full check (1 and 4 threads)  vs  xxhsum over the same files (goal: at
#                                     most 2 times its time)
#   quick check, unchanged client vs  a Windows program's start-up plus one
#                                     attribute query per path (goal: at most
#                                     3 times); a bare `find` is shown too, but
#                                     pays no Wine start-up or file-call cost
#   peak memory of the update (goal: under 64 MB for a 2 GB client)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=${BENCH_SIZE_MB:-2048}
small=${BENCH_SMALL:-4000}

rounds=${BENCH_ROUNDS:-2}

bash "$root/scripts/build.sh" >/dev/null
. "$root/scripts/wine-env.sh"
bin="$build/bin"
work=$(mktemp -d /tmp/kestrune-bench.XXXXXX)
state="$work/servers"
# A prefix of the benchmark's own: stopping its wineserver at the end leaves
# the test suite's and everyone else's alone.
export WINEPREFIX="$work/wine"
wine_start
cleanup() {
  bash "$root/tests/servers/run.sh" stop nginx "$state" >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$root/bench/timing.sh"

echo "== generating a client of about $size_mb MB ($small small files, 4 large ones)"
client="$work/client"
make_client "$client" "$size_mb" "$small" random
files=$(find "$client" -type f | wc -l)
bytes=$(du -sb "$client" | cut -f1)
echo "   $files files, $((bytes / 1048576)) MiB"

echo "== packing with the test fixture code"
www="$state/www"
mkdir -p "$www"
wine "$bin/kestrune-test-helper.exe" pack "$client" "$www/patch" 1 >/dev/null
bash "$root/tests/servers/run.sh" start nginx "$state"
port=$(cat "$state/nginx.port")
base="http://127.0.0.1:$port/patch"

write_sets() {  # $1 file, $2 check threads
  cat >"$1" <<CFG
manifest_url=$base/link.csv
archive_url=$base/client
client_directory=game
download_threads=8
check_threads=$2
use_check_cache=true
keep_archives=false
CFG
}
player="$work/player"
mkdir -p "$player"
write_sets "$player/sets.cfg" 1
cache="$work/cache"
cli="$bin/kestrune-cli.exe"

# What every run of a Windows program pays under Wine before our code runs;
# the ratios below are given as measured and with this start-up taken off.
t_start=$(timeit wine "$cli" version)
echo "== start-up of a Windows program under Wine: ${t_start}s"
net() { python3 -c "print(f'{max($1-$t_start, 0.001):.2f}')"; }

echo "== update of an empty folder vs aria2c -j 8 ($rounds interleaved rounds, best of each)"
peak_file="$work/peak.txt"
awk -F, 'NR>1 {print "'"$base/client/"'" $8}' "$www/patch/link.csv" >"$work/urls.txt"
updates=() arias=()
for r in $(seq "$rounds"); do
  rm -rf "$player/game" "$cache" "$work/aria"
  updates+=("$(timeit env KESTRUNE_PEAK_MEMORY_FILE="$(winepath -w "$peak_file")" \
    wine "$cli" update --settings "$player/sets.cfg" --cache "$cache")")
  arias+=("$(timeit aria2c -q -j 8 -x 1 --auto-file-renaming=false --allow-overwrite=true \
    -i "$work/urls.txt" -d "$work/aria")")
done
t_update=$(best "${updates[@]}")
t_aria=$(best "${arias[@]}")
rm -rf "$work/aria"
archive_bytes=$(du -sb "$www/patch/client" | cut -f1)
echo "   kestrune: ${t_update}s (${updates[*]})   aria2c: ${t_aria}s (${arias[*]})"
echo "   throughput ratio (aria2c time / ours): $(ratio "$t_aria" "$t_update"), without start-up $(ratio "$t_aria" "$(net "$t_update")")  (goal >= 0.8)"
echo "   (ours also checks the SHA-256 of every archive and of every installed file; aria2c checks nothing)"
echo "   archives: $((archive_bytes / 1048576)) MiB"
echo "   peak memory of the update: $(cat "$peak_file" 2>/dev/null || echo unknown)  (goal < 64 MB)"

sync
echo "== full check vs xxhsum (one thread; $rounds interleaved rounds, best of each)"
# Both read from the page cache: warm it once.
find "$player/game" -type f -print0 | xargs -0 cat >/dev/null 2>&1 || true
xxhs=() full1s=() full4s=()
for r in $(seq "$rounds"); do
  xxhs+=("$(timeit bash -c "find '$player/game' -type f ! -name '.launcher-update.lock' -print0 | xargs -0 xxhsum -H64")")
  write_sets "$player/sets.cfg" 1
  full1s+=("$(timeit wine "$cli" verify --settings "$player/sets.cfg" --cache "$cache" --full)")
  write_sets "$player/sets.cfg" 4
  full4s+=("$(timeit wine "$cli" verify --settings "$player/sets.cfg" --cache "$cache" --full)")
done
t_xxh=$(best "${xxhs[@]}")
t_full1=$(best "${full1s[@]}")
t_full4=$(best "${full4s[@]}")
echo "   xxhsum: ${t_xxh}s   1 thread: ${t_full1}s (ratio $(ratio "$t_full1" "$t_xxh"), without start-up $(ratio "$(net "$t_full1")" "$t_xxh"); goal <= 2)"
echo "   4 threads: ${t_full4}s (ratio $(ratio "$t_full4" "$t_xxh"), without start-up $(ratio "$(net "$t_full4")" "$t_xxh"); goal <= 2)"

echo "== quick check of an unchanged client vs start-up plus an attribute-query loop"
# The same paths the check looks at, as Windows paths, one per line.
game_win=$(winepath -w "$player/game")
(cd "$player/game" && find . -type f ! -name '.launcher-update.lock' | sed 's|^\./||') |
  awk -v base="$game_win" '{ gsub("/", "\\"); print base "\\" $0 }' >"$work/paths.txt"
stats=() attrs=() quicks=()
for r in $(seq "$rounds"); do
  stats+=("$(timeit bash -c "find '$player/game' -type f -printf '%s %T@\n' >/dev/null")")
  attrs+=("$(timeit wine "$bin/kestrune-test-helper.exe" attr-loop "$(winepath -w "$work/paths.txt")")")
  quicks+=("$(timeit wine "$cli" verify --settings "$player/sets.cfg" --cache "$cache")")
done
t_stat=$(best "${stats[@]}")
t_attr=$(best "${attrs[@]}")
t_quick=$(best "${quicks[@]}")
echo "   start-up + attribute loop: ${t_attr}s   quick check: ${t_quick}s   ratio $(ratio "$t_quick" "$t_attr")  (goal <= 3)"
echo "   (bare find: ${t_stat}s; ours also fetches and parses link.csv over HTTP and checks every path for links)"
