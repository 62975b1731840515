#!/usr/bin/env bash
# The main job on a built-in sample, end to end: builds the program,
# generates a small game client, makes a patch of it (one ZIP per file plus
# link.csv) with the test fixture packer, serves the patch from a loopback
# web server, and brings an empty player folder up to date with
# kestrune-cli update under Wine, showing its progress and log. Then the
# player window itself: Kestrune.exe against a sample served on loopback,
# in a real window when there is a display and on a virtual screen (Xvfb)
# otherwise; the demo clicks Play and ends when the stand-in game has
# started, and prints where its screenshots are.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
player_display=${DISPLAY:-}
# Set-up and build report their steps and progress on stderr; a first run
# on a fresh machine takes about 10 to 15 minutes, later ones seconds.
bash "$root/scripts/build.sh" >&2
. "$root/scripts/wine-env.sh"
wine_start
bin="$build/bin"
cli="$bin/kestrune-cli.exe"
demo=$(mktemp -d /tmp/kestrune-demo.XXXXXX)
state="$demo/servers"
cleanup() {
  bash "$root/tests/servers/run.sh" stop nginx "$state" >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$demo"
}
trap cleanup EXIT

echo "== a sample game client"
client="$demo/client"
mkdir -p "$client/system" "$client/maps" "$client/textures/Кириллица"
head -c 12000000 /dev/urandom >"$client/system/L2.exe"
head -c 3000000 /dev/urandom >"$client/maps/world.unr"
printf '[Option]\r\nLanguage=ru\r\n' >"$client/system/Option.ini"
for i in $(seq 1 40); do head -c $((i * 4096)) /dev/urandom >"$client/textures/t$i.utx"; done
printf 'Текстуры' >"$client/textures/Кириллица/описание.txt"
echo "   $(find "$client" -type f | wc -l) files, $(du -sh "$client" | cut -f1)"

echo "== packing it into a patch"
mkdir -p "$state/www"
wine "$bin/kestrune-test-helper.exe" pack "$client" "$state/www/patch" 1
bash "$root/tests/servers/run.sh" start nginx "$state"
port=$(cat "$state/nginx.port")
echo "   served at http://127.0.0.1:$port/patch/"

player="$demo/player"
mkdir -p "$player"
cat >"$player/sets.cfg" <<CFG
hosts=127.0.0.1:$port
manifest_url=http://%s/patch/link.csv
archive_url=http://%s/patch/client
client_directory=game
keep_existing_files=system/Option.ini
CFG
echo "== sets.cfg of the player"
sed 's/^/   /' "$player/sets.cfg"

echo "== kestrune-cli update: an empty folder"
wine "$cli" update --settings "$player/sets.cfg" --cache "$player/cache"

echo "== kestrune-cli update again: nothing to do, nothing read"
wine "$cli" update --settings "$player/sets.cfg" --cache "$player/cache"

echo "== a damaged file is found by a full check and repaired"
printf 'damage' | dd of="$player/game/maps/world.unr" bs=1 seek=1000 conv=notrunc status=none
# verify exits 1 when files need an update, as "sha256sum -c" does.
rc=0
wine "$cli" verify --settings "$player/sets.cfg" --cache "$player/cache" --full || rc=$?
[ "$rc" = 1 ] || { echo "   verify should have found the damaged file (exit $rc)" >&2; exit 1; }
wine "$cli" update --settings "$player/sets.cfg" --cache "$player/cache" --full

echo "== the installed client against the original (xxHash64, SHA-256)"
wine "$cli" hash "$player/game/system/L2.exe" "$player/game/maps/world.unr"
if diff -r "$client" "$player/game" -x .launcher-update.lock >/dev/null; then
  echo "   the player's folder is identical to the sample client"
else
  echo "   MISMATCH between the player's folder and the sample client" >&2
  exit 1
fi

echo "== the player window: Kestrune.exe, Play, the game starts"
if [ -n "$player_display" ]; then
  DISPLAY=$player_display UI_E2E_VISIBLE=1 bash "$root/scripts/ui-e2e.sh" play
else
  bash "$root/scripts/ui-e2e.sh" play
fi
