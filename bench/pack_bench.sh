#!/usr/bin/env bash
# Packer benchmark against reference tools, in one run on the same data.
# Not a test: it prints ratios and never fails on a time.
#
#   BENCH_SIZE_MB  total client size (default 2048)
#   BENCH_SMALL    number of small files (default 4000)
#
# Builds a client of several thousand small files and a few large ones and
# compares:
#   kestrune-cli pack (level 1, automatic threads)  vs  zip -1 -r of the folder
#     (goal: at least 1.5 times its speed on 2 cores)
#   repack of the unchanged client                  vs  a bare stat walk
# Wine's start-up of one program is measured and shown apart.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=${BENCH_SIZE_MB:-2048}
small=${BENCH_SMALL:-4000}

bash "$root/scripts/build.sh" >/dev/null
. "$root/scripts/wine-env.sh"
wine_start
cli="$build/bin/kestrune-cli.exe"
work=$(mktemp -d /tmp/kestrune-pack-bench.XXXXXX)
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$root/bench/timing.sh"

echo "== generating a client of about $size_mb MB ($small small files, 4 large ones)"
client="$work/client"
make_client "$client" "$size_mb" "$small"
files=$(find "$client" -type f | wc -l)
bytes=$(du -sb "$client" | cut -f1)
echo "   $files files, $((bytes / 1048576)) MiB"

admin="$work/admin/admin.cfg"
mkdir -p "$work/admin"
wine "$cli" config template "$admin" >/dev/null
wine "$cli" config save "$admin" pack_client_directory="Z:$client" \
  pack_output_directory=patch/client pack_manifest_path=patch/link.csv compression_level=1 \
  pack_threads=0 >/dev/null

# The machine may be shared: the load tells how far the figures can be trusted.
load() { echo "   load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }
startup=$(timeit wine "$cli" version)
sync
echo "== pack vs zip -1 -r (same folder, page cache warm for both)"
load
cat "$client"/system/* >/dev/null
zip_t=$(timeit sh -c "cd '$client' && zip -1 -r -q '$work/reference.zip' .")
ours_t=$(timeit wine "$cli" pack "$admin" --no-upload)
rm -f "$work/reference.zip"
echo "   zip -1 -r:          ${zip_t} s"
echo "   kestrune-cli pack:  ${ours_t} s  (Wine start-up ${startup} s included)"
echo "   speed vs zip -1:    $(ratio "$zip_t" "$ours_t")x"
load

echo "== repack of the unchanged client vs a bare stat walk"
walk_t=$(timeit sh -c "find '$client' -type f -printf '%s %T@\n' >/dev/null")
again_t=$(timeit wine "$cli" pack "$admin" --no-upload)
echo "   stat walk (find):   ${walk_t} s"
echo "   repack, unchanged:  ${again_t} s  (Wine start-up ${startup} s included)"
echo "   without start-up:   $(python3 -c "print(f'{max($again_t-$startup,0.01):.2f}')") s"
load
