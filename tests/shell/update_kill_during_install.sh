#!/usr/bin/env bash
# kestrune-cli update killed again and again while a large file is being
# unpacked into its temporary: each run removes the temporary the previous
# one left, and the run that is let finish leaves the client exactly as
# listed, with no temporary of ours anywhere in the client folder.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"

size=$((160 * 1024 * 1024))
mkdir -p "$work/client/system" "$work/client/Карты"
head -c "$size" /dev/urandom >"$work/client/system/big.pak"
printf 'small' >"$work/client/Карты/малый.txt"
: >"$work/client/system/empty.ini"
# Stored, not deflated (serve_client packs at level 0): the install then
# runs at the speed of the copy and the hashes, long enough to be caught at
# several points.
serve_client
write_player_sets keep_archives=true
game="$work/player/game"
temporaries() { find "$game" -name '.update-*' 2>/dev/null; }

# Kill points: as soon as the temporary appears, then at an eighth and at a
# third of the file (early enough to be caught before the rename even when
# the install runs at disk speed).
previous=
for at in 1 $((size / 8)) $((size / 3)); do
  wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
    >"$work/run.out" 2>&1 &
  updater=$!
  temp=
  for _ in $(seq 6000); do
    for t in $(temporaries); do
      printf '%s\n' "$previous" | grep -Fxq -- "$t" && continue
      [ "$(stat -c %s "$t" 2>/dev/null || echo 0)" -ge "$at" ] && temp=$t
    done
    [ -n "$temp" ] && break
    kill -0 "$updater" 2>/dev/null || break
    sleep 0.01
  done
  [ -n "$temp" ] || { cat "$work/run.out"; fail "no temporary of $at bytes appeared"; }
  kill -9 "$updater"
  wait "$updater" 2>/dev/null || true
  updater=
  [ -e "$temp" ] || fail "the install ended before the kill at $at bytes"
  [ ! -e "$game/system/big.pak" ] || fail "the file was installed before the kill at $at bytes"
  # Files install in parallel: a kill may leave the temporary of each file
  # that was being written. The next run removes every one of them.
  for p in $previous; do
    [ ! -e "$p" ] || fail "the temporary of the killed run before ($p) is still there"
  done
  previous=$(temporaries)
done

# The run that is let finish: the client matches the list exactly.
wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
  >"$work/last.out" 2>"$work/last.err" || { cat "$work/last.out" "$work/last.err"; fail "the last run failed"; }
[ -z "$(temporaries)" ] || { temporaries; fail "temporaries left in the client"; }
for f in "system/big.pak" "Карты/малый.txt" "system/empty.ini"; do
  a=$(xxhsum -H64 "$work/client/$f" | cut -d' ' -f1)$(sha256sum "$work/client/$f" | cut -d' ' -f1)
  b=$(xxhsum -H64 "$game/$f" | cut -d' ' -f1)$(sha256sum "$game/$f" | cut -d' ' -f1)
  [ "$a" = "$b" ] || fail "$f differs after the update"
done
listed=$(cd "$work/client" && find . -type f | sed 's|^\./||' | sort)
present=$(cd "$game" && find . -type f ! -name '.launcher-update.lock' | sed 's|^\./||' | sort)
[ "$listed" = "$present" ] || { echo "$present"; fail "the client holds other files than the list"; }
verify=$(wine "$cli" verify --settings "$work/player/sets.cfg" --cache "$work/cache" --full 2>/dev/null | tr -d '\r')
[ "$(echo "$verify" | tail -n 1)" = "0 of 3 need an update" ] || { echo "$verify"; fail "verify"; }
echo "three kills during an install left nothing behind and the client matches the list"
