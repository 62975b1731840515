#!/usr/bin/env bash
# Chunking benchmark against a reference tool, in one run on the same file.
# Not a test: it prints figures and a ratio and never fails on a time.
#
#   BENCH_SIZE_MB  size of the random file (default 1024)
#   BENCH_ROUNDS   interleaved rounds; the best of each side counts (default 3)
#
# The player cuts its old copy of a file on every delta update, and the
# packer cuts every changed file, so both pay for the cuts and for a SHA-256
# per chunk. Compared, on one core, with the same chunk sizes
# (64 KiB : 256 KiB : 1 MiB):
#   kestrune's chunker, cuts alone      printed as GB/s (goal: well over 1)
#   kestrune's chunker with SHA-256     vs  casync digest --digest=sha256
#                                           (native, a start-up of a few ms)
# Both sides are timed in processor seconds (user and kernel), so a busy
# machine does not distort the figures, and Wine's start-up is left out
# (the helper times its own thread).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=${BENCH_SIZE_MB:-1024}
rounds=${BENCH_ROUNDS:-3}

. "$root/bench/timing.sh"
bench_start chunk
helper="$build/bin/kestrune-test-helper.exe"
# Processor seconds (user and kernel) of a command, its output discarded.
cpu_seconds() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{r.ru_utime + r.ru_stime:.3f}")
PY
}

file="$work/data.bin"
head -c $((size_mb * 1048576)) /dev/urandom >"$file"
wine "$helper" chunk "$(winepath -w "$file")" >/dev/null  # warm the cache and the prefix

ours_cut=() ours_sha=() theirs=()
for ((r = 0; r < rounds; r++)); do
  read -r chunks cut sha < <(wine "$helper" chunk "$(winepath -w "$file")" | tr -d '\r')
  ours_cut+=("$cut")
  ours_sha+=("$sha")
  theirs+=("$(cpu_seconds casync digest --digest=sha256 --chunk-size=65536:262144:1048576 "$file")")
done
cut=$(best "${ours_cut[@]}")
sha=$(best "${ours_sha[@]}")
ref=$(best "${theirs[@]}")
echo "file: ${size_mb} MiB of random bytes, ${chunks} chunks"
python3 -c "print(f'cuts alone: {$cut:.3f} s, {$size_mb * 1048576 / $cut / 1e9:.2f} GB/s (goal: well over 1)')"
echo "cuts and SHA-256: ${sha} s; casync digest: ${ref} s; casync's time over ours: $(ratio "$ref" "$sha") (above 1: ours is faster)"
