#!/usr/bin/env bash
# Ctrl+C during kestrune-cli update: SIGINT (what a terminal sends to a
# Wine program for Ctrl+C) reaches the console control handler, the run
# stops with exit code 130 and says it was interrupted, the partial download
# stays, and the next run resumes it with Range and completes. Ctrl+C typed
# into a terminal (a pseudo-terminal under script) does the same.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"

mkdir -p "$work/client/system"
head -c 16000000 /dev/urandom >"$work/client/system/big.pak"
printf 'small' >"$work/client/system/small.ini"
serve_client
cat >"$www/.faults.json" <<JSON
{"rules": [{"path": "/t1/patch/client/system/big.pak.zip", "mode": "stall",
            "bytes": 5000000, "seconds": 120, "requests": [1, 3]}]}
JSON
write_player_sets timeout_seconds=120

# A background job of a script starts with SIGINT ignored; Wine installs its
# own handler regardless, as it does for a job in a terminal.
wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
  >"$work/run1.out" 2>"$work/run1.err" &
updater=$!
part=
for _ in $(seq 600); do
  part=$(find "$work/cache" -name '*.part' -size +4000k 2>/dev/null | head -n 1 || true)
  [ -n "$part" ] && break
  sleep 0.1
done
[ -n "$part" ] || { cat "$work/run1.out" "$work/run1.err"; fail "no partial download appeared"; }
sleep 0.3
start=$(date +%s)
kill -INT "$updater"
rc=0
wait "$updater" || rc=$?
updater=
took=$(($(date +%s) - start))
[ "$rc" = 130 ] || { cat "$work/run1.out" "$work/run1.err"; fail "exit code $rc after Ctrl+C, want 130"; }
[ "$took" -lt 30 ] || fail "the run took ${took}s to stop"
grep -q "Прервано (Ctrl+C)" "$work/run1.err" || { cat "$work/run1.err"; fail "no interrupted message"; }
! grep -q "context canceled" "$work/run1.out" "$work/run1.err" \
  || { cat "$work/run1.out" "$work/run1.err"; fail "the interruption was also reported as an error"; }
[ -f "$part" ] || fail "the partial download was not kept"
held=$(stat -c %s "$part")

wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
  >"$work/run2.out" 2>"$work/run2.err" || { cat "$work/run2.out" "$work/run2.err"; fail "second run failed"; }
grep -q "/t1/patch/client/system/big.pak.zip bytes=$held-" "$www/.requests.log" \
  || { cat "$www/.requests.log"; fail "the second run did not resume from byte $held"; }
cmp -s "$work/client/system/big.pak" "$work/player/game/system/big.pak" || fail "big.pak differs"

# Ctrl+C typed in a terminal: the third request for the archive stalls again.
rm -rf "$work/player/game" "$work/cache"
cmd="wine $(printf '%q ' "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache")"
rc=0
{
  for _ in $(seq 600); do
    [ -n "$(find "$work/cache" -name '*.part' -size +4000k 2>/dev/null)" ] && break
    sleep 0.1
  done
  sleep 0.3
  printf '\003'
  # Keep the terminal's input open until the program has ended.
  for _ in $(seq 300); do
    grep -q COMMAND_EXIT_CODE "$work/tty.log" 2>/dev/null && break
    sleep 0.1
  done
} | script -qefc "$cmd" "$work/tty.log" >/dev/null || rc=$?
[ "$rc" = 130 ] || { cat "$work/tty.log"; fail "exit code $rc after Ctrl+C in a terminal, want 130"; }
grep -q "Прервано (Ctrl+C)" "$work/tty.log" || { cat "$work/tty.log"; fail "no interrupted message in the terminal"; }
[ -n "$(find "$work/cache" -name '*.part')" ] || fail "the partial download was not kept after Ctrl+C in a terminal"
echo "Ctrl+C stopped the update with 130 and the next run resumed it"
