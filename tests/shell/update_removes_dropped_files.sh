#!/usr/bin/env bash
# kestrune-cli update against loopback nginx with managed_paths in sets.cfg:
# after a new patch drops a file, the update removes it and every other file
# inside the managed patterns that the list does not name, and keeps a file
# outside them, an optional one, one of the program's own, and one reached
# through a directory link (a Unix symbolic link, which Wine shows as a
# reparse point). The output names each removal and the count; a dry run
# before it names the same files and removes none.
set -euo pipefail
served_by=nginx
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"

mkdir -p "$work/client/system" "$work/client/maps"
printf 'exe' >"$work/client/system/L2.exe"
printf 'dropped later' >"$work/client/system/B.dll"
printf 'map' >"$work/client/maps/a.dat"
serve_client
write_player_sets "keep_existing_files=system/*.ini" "managed_paths=system;maps/*.dat"
update() {
  wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
    >"$work/$1.out" 2>"$work/$1.err" || { cat "$work/$1.out" "$work/$1.err"; fail "update $1 failed"; }
  tr -d '\r' <"$work/$1.out" >"$work/$1.txt"
}
update first
game="$work/player/game"
[ -f "$game/system/B.dll" ] || fail "the first update did not install B.dll"
grep -q "нет в патче" "$work/first.txt" && { cat "$work/first.txt"; fail "the first update removed something"; }

# The next patch no longer ships B.dll; the player has files of their own.
rm "$work/client/system/B.dll"
rm -rf "$www/patch"
wine "$bin/kestrune-test-helper.exe" pack "$work/client" "$www/patch" 0 >/dev/null
printf 'stale' >"$game/system/Old.dll"
printf 'stale map' >"$game/maps/b.dat"
printf 'notes' >"$game/maps/notes.txt"
printf 'options' >"$game/system/User.ini"
printf 'language=en\n' >"$game/system/preferences.cfg"
mkdir -p "$game/screens" "$work/outside"
printf 'shot' >"$game/screens/shot.bmp"
printf 'not ours' >"$work/outside/Other.dll"
ln -s "$work/outside" "$game/system/linked"

# A dry run names the files the update will remove, and removes none.
wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" --dry-run \
  >"$work/dry.out" 2>"$work/dry.err" || { cat "$work/dry.out" "$work/dry.err"; fail "the dry run failed"; }
tr -d '\r' <"$work/dry.out" | grep '^Будет удал' | LC_ALL=C sort >"$work/dry.txt" || true
printf '%s\n' "Будет удалён файл, которого нет в патче: system/B.dll" \
  "Будет удалён файл, которого нет в патче: system/Old.dll" \
  "Будет удалён файл, которого нет в патче: maps/b.dat" \
  "Будет удалено файлов, которых нет в патче: 3" | LC_ALL=C sort >"$work/dry.want"
cmp -s "$work/dry.txt" "$work/dry.want" || { cat "$work/dry.out"; fail "the dry run lists other files"; }
for still in system/B.dll system/Old.dll maps/b.dat; do
  [ -f "$game/$still" ] || fail "the dry run removed $still"
done

update second
for gone in system/B.dll system/Old.dll maps/b.dat; do
  [ ! -e "$game/$gone" ] || fail "$gone was not removed"
  grep -q "  Удалён файл, которого нет в патче: $gone\$" "$work/second.txt" \
    || { cat "$work/second.txt"; fail "no log line for $gone"; }
done
for kept in system/L2.exe maps/a.dat maps/notes.txt system/User.ini system/preferences.cfg \
  screens/shot.bmp system/linked/Other.dll; do
  [ -f "$game/$kept" ] || fail "$kept was removed"
done
[ "$(cat "$work/outside/Other.dll")" = "not ours" ] || fail "the file behind the link changed"
grep -q "  Удалено файлов, которых нет в патче: 3\$" "$work/second.txt" \
  || { cat "$work/second.txt"; fail "no count of removed files"; }
grep -q "; удалено файлов, которых нет в патче: 3 за " "$work/second.txt" \
  || { cat "$work/second.txt"; fail "the summary does not say how many were removed"; }
[ "$(grep -c "нет в патче" "$work/second.txt")" = 5 ] \
  || { cat "$work/second.txt"; fail "more removals logged than made"; }
echo "removed: $(grep '  Удалено файлов' "$work/second.txt")"
