#!/usr/bin/env bash
# An update stopped half-way resumes after the launcher is closed and started
# again: kestrune-cli update against loopback nginx, held to 4 MB/s over four
# connections, is stopped with Ctrl+C (the same stop a pause or a closing
# window gives the run) once its partial files hold over a third of the
# archives; a new process completes it. nginx's log shows that the second run
# asked each partial archive from the byte where it stopped and fetched no
# more than what was missing, and every file is installed as packed.
set -euo pipefail
served_by=nginx
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"

mkdir -p "$work/client/data"
for i in 1 2 3 4; do head -c 5000000 /dev/urandom >"$work/client/data/part$i.bin"; done
serve_client
write_player_sets download_threads=4 timeout_seconds=60
archives=$(find "$www/patch" -name '*.zip' -printf '%s\n' | awk '{s += $1} END {print s}')
log="$state/nginx-access.log"
held() { find "$work/cache" -name '*.part' -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}'; }

wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" --limit-rate 4M \
  >"$work/run1.out" 2>"$work/run1.err" &
updater=$!
for _ in $(seq 600); do
  [ "$(held)" -gt $((archives / 3)) ] && break
  sleep 0.1
done
[ "$(held)" -gt $((archives / 3)) ] || { cat "$work/run1.out" "$work/run1.err"; fail "the partial files never held a third"; }
kill -INT "$updater"
rc=0
wait "$updater" || rc=$?
updater=
[ "$rc" = 130 ] || { cat "$work/run1.out" "$work/run1.err"; fail "the first run exited $rc, want 130"; }
# nginx logs each response cut off by the stop once it notices: the log
# settles before the second run's lines are told apart from the first's.
size=-1
for _ in $(seq 50); do
  now=$(stat -c %s "$log")
  [ "$now" = "$size" ] && break
  size=$now
  sleep 0.2
done
mark=$(wc -l <"$log")
parts=$(find "$work/cache" -name '*.part' -printf '%s\n' | sort -n | tr '\n' ' ')
kept=$(held)
[ -n "$parts" ] || fail "no partial file survived the stop"

wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
  >"$work/run2.out" 2>"$work/run2.err" || { cat "$work/run2.out" "$work/run2.err"; fail "the second run failed"; }
tail -n +$((mark + 1)) "$log" | grep ' /t1/patch/client/.*\.zip ' >"$work/second.log" || true
second=$(awk '{s += $4} END {print s + 0}' "$work/second.log")
# Each partial archive was asked from where it stopped ("bytes=N-").
starts=$(sed -n 's/.*"bytes=\([0-9]*\)-"$/\1/p' "$work/second.log" | sort -n | tr '\n' ' ')
[ "$starts" = "$parts" ] || { cat "$work/second.log"; fail "ranges asked: '$starts', partial files: '$parts'"; }
[ "$second" -le $((archives - kept)) ] ||
  { cat "$work/second.log"; fail "the second run fetched $second bytes, more than the $((archives - kept)) missing"; }
for i in 1 2 3 4; do
  cmp -s "$work/client/data/part$i.bin" "$work/player/game/data/part$i.bin" || fail "part$i.bin differs"
done
[ -z "$(find "$work/cache" -name '*.part')" ] || fail "a partial file is left in the cache"
echo "stopped with $kept of $archives bytes held; the second run fetched $second bytes"
