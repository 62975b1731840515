#!/usr/bin/env bash
# kestrune-cli update end to end: an update killed in the middle of a
# download is resumed with Range by the next run and ends with every file
# matching xxhsum and sha256sum; a further run reads nothing and says so.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"

mkdir -p "$work/client/system" "$work/client/Карты"
head -c 24000000 /dev/urandom >"$work/client/system/big.pak"
printf 'small' >"$work/client/Карты/малый.txt"
: >"$work/client/system/empty.ini"
serve_client
cat >"$www/.faults.json" <<JSON
{"rules": [{"path": "/t1/patch/client/system/big.pak.zip", "mode": "stall",
            "bytes": 6000000, "seconds": 120, "requests": [1]}]}
JSON
write_player_sets timeout_seconds=120

# First run: killed while the big archive is stalled half-way.
wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
  >"$work/run1.out" 2>&1 &
updater=$!
for _ in $(seq 600); do
  part=$(find "$work/cache" -name '*.part' -size +5000k 2>/dev/null | head -n 1 || true)
  [ -n "$part" ] && break
  sleep 0.1
done
[ -n "${part:-}" ] || { cat "$work/run1.out"; fail "no partial download appeared"; }
sleep 0.3
kill -9 "$updater"
wait "$updater" 2>/dev/null || true
updater=
held=$(stat -c %s "$part")

# Second run: resumes with Range and completes.
wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
  >"$work/run2.out" 2>"$work/run2.err" || { cat "$work/run2.out" "$work/run2.err"; fail "second run failed"; }
grep -q "/t1/patch/client/system/big.pak.zip bytes=$held-" "$www/.requests.log" \
  || { cat "$www/.requests.log"; fail "the second run did not resume from byte $held"; }
for f in "system/big.pak" "Карты/малый.txt" "system/empty.ini"; do
  a=$(xxhsum -H64 "$work/client/$f" | cut -d' ' -f1)$(sha256sum "$work/client/$f" | cut -d' ' -f1)
  b=$(xxhsum -H64 "$work/player/game/$f" | cut -d' ' -f1)$(sha256sum "$work/player/game/$f" | cut -d' ' -f1)
  [ "$a" = "$b" ] || fail "$f differs after the update"
done
[ -z "$(find "$work/player/game" -name '.update-*')" ] || fail "temporary files left in the client"
grep -q "Обновлён: system/big.pak" "$work/run2.out" || fail "no install line in the log"

# Third run: nothing to do.
out=$(wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" 2>/dev/null)
echo "$out" | grep -q "Все файлы актуальны." || { echo "$out"; fail "third run should find everything up to date"; }
# The results of verify, without the time-stamped log lines around them.
results() { tr -d '\r' | grep -v '^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]  '; }
verify=$(wine "$cli" verify --settings "$work/player/sets.cfg" --cache "$work/cache" --full 2>/dev/null | results)
[ "$(echo "$verify" | tail -n 1)" = "0 of 3 need an update" ] || { echo "$verify"; fail "verify"; }

# A changed file is found again, by path, and verify says so in its exit code.
printf 'x' >>"$work/player/game/Карты/малый.txt"
rc=0
verify=$(wine "$cli" verify --settings "$work/player/sets.cfg" --cache "$work/cache" 2>/dev/null | results) || rc=$?
[ "$verify" = $'changed: Карты/малый.txt\n1 of 3 need an update' ] || { echo "$verify"; fail "verify after a change"; }
[ "$rc" = 1 ] || fail "verify exited $rc with a file to update, want 1"
echo "update resumed after a kill and the client matches the patch"
