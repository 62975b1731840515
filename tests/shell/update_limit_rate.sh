#!/usr/bin/env bash
# kestrune-cli update --limit-rate against loopback nginx: a limited run of
# 2 MiB at 1M takes at least that size over the limit (less the bucket's
# tenth of a second of credit) over its four connections together, and
# installs every file.
set -euo pipefail
served_by=nginx
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"

mkdir -p "$work/client/data"
for i in 1 2 3 4; do head -c 524288 /dev/urandom >"$work/client/data/part$i.bin"; done
serve_client
write_player_sets download_threads=4
archives=$(find "$www/patch" -name '*.zip' -printf '%s\n' | awk '{s += $1} END {print s}')

start=$(date +%s.%N)
wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" --limit-rate 1M \
  >"$work/limited.out" 2>&1 || { cat "$work/limited.out"; fail "the limited run failed"; }
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')
for i in 1 2 3 4; do
  cmp -s "$work/client/data/part$i.bin" "$work/player/game/data/part$i.bin" || fail "part$i.bin differs"
done
least=$(awk -v n="$archives" 'BEGIN {printf "%.2f", (n - 1048576 / 10) / 1048576}')
awk -v t="$took" -v l="$least" 'BEGIN {exit !(t >= l)}' \
  || fail "$archives bytes at 1M took ${took}s, less than ${least}s"
echo "limited: $archives bytes in ${took}s (at least ${least}s)"
