#!/usr/bin/env bash
# kestrune-cli update --dry-run says what the update would fetch and the
# space it needs, and creates, locks and downloads nothing. On a drive that
# lacks the space (a 2 MiB tmpfs the check mounts, holding the game and the
# cache), the update stops before downloading with a message naming the
# drive and the amount missing, and the game folder stays as it was.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"
small="$work/small"
drive=
unmount() {
  [ -n "$drive" ] && rm -f "$WINEPREFIX/dosdevices/$drive"
  mountpoint -q "$small" 2>/dev/null && umount "$small" || true
}
trap 'unmount; cleanup' EXIT

mkdir -p "$work/client/system"
head -c 3145728 /dev/urandom >"$work/client/system/big.pak"
printf 'new' >"$work/client/system/a.txt"
serve_client
write_player_sets
# tree DIR: every path below DIR with its size and content digest.
tree() { (cd "$1" && find . -printf '%p %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }

# The dry run on a player folder that has nothing yet.
before=$(tree "$work/player")
wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" --dry-run \
  >"$work/dry.out" 2>"$work/dry.err" || { cat "$work/dry.out" "$work/dry.err"; fail "the dry run failed"; }
tr -d '\r' <"$work/dry.out" >"$work/dry.txt"
grep -q "^Требуется обновить: 2 файла$" "$work/dry.txt" || { cat "$work/dry.txt"; fail "no file count"; }
grep -q "^Будет загружено: 3.0 МБ$" "$work/dry.txt" || { cat "$work/dry.txt"; fail "no download size"; }
grep -q "^Нужно места на диске .*: 6.0 МБ$" "$work/dry.txt" || { cat "$work/dry.txt"; fail "no peak space"; }
[ "$(tree "$work/player")" = "$before" ] || fail "the dry run changed the player folder"
[ ! -e "$work/cache" ] || fail "the dry run created the cache"
! grep -q '\.zip' "$www/.requests.log" 2>/dev/null || fail "the dry run downloaded an archive"

# A drive too small for the update: the game and the cache on a 2 MiB tmpfs,
# seen by Windows as a drive of its own (below a folder, Wine shows a mount
# point as a junction, which the update rightly refuses to pass).
mkdir -p "$small"
if ! mount -t tmpfs -o size=2m tmpfs "$small" 2>"$work/mount.err"; then
  echo "SKIP: cannot mount a size-limited folder here: $(cat "$work/mount.err")"
  exit 77
fi
for letter in y x w v u t s r q p o n m; do
  if [ ! -e "$WINEPREFIX/dosdevices/$letter:" ]; then
    drive="$letter:"
    break
  fi
done
[ -n "$drive" ] || fail "no free drive letter in $WINEPREFIX"
ln -s "$small" "$WINEPREFIX/dosdevices/$drive"
mkdir -p "$small/game/system"
printf 'old' >"$small/game/system/a.txt"
cp "$work/player/sets.cfg" "$small/sets.cfg"
before=$(tree "$small")
rc=0
wine "$cli" update --settings "$drive\\sets.cfg" --cache "$drive\\cache" >"$work/full.out" 2>"$work/full.err" || rc=$?
tr -d '\r' <"$work/full.err" >"$work/full.txt"
[ "$rc" = 1 ] || { cat "$work/full.out" "$work/full.txt"; fail "exit $rc on a full drive, want 1"; }
grep -qF "недостаточно места на диске ${drive^^}\\: нужно 6.0 МБ, свободно " "$work/full.txt" \
  || { cat "$work/full.out" "$work/full.txt"; fail "no message naming the drive and the amount"; }
# The run's lock file is the only thing it leaves.
rm -f "$small/game/.launcher-update.lock"
[ "$(tree "$small")" = "$before" ] || { tree "$small"; fail "the full drive's folder changed"; }
! grep -q '\.zip' "$www/.requests.log" 2>/dev/null || fail "an archive was downloaded before the refusal"
echo "refused: $(grep 'недостаточно' "$work/full.txt")"
