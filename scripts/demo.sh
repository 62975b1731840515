#!/usr/bin/env bash
# The main job on a built-in sample, end to end: builds the program,
# generates a small game client, packs it into a patch (one ZIP per file plus
# link.csv) with kestrune-cli pack, publishes it to a loopback FTP server
# whose folder a loopback web server serves, and brings an empty player
# folder up to date from there with kestrune-cli update under Wine, showing
# its progress and log. Then the player window itself: Kestrune.exe against
# a sample served on loopback, in a real window when there is a display and
# on a virtual screen (Xvfb) otherwise; the demo clicks Play and ends when the
# stand-in game has started, and prints where its screenshots are.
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
  bash "$root/tests/servers/run.sh" stop ftp "$state" >/dev/null 2>&1 || true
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

echo "== the administrator's admin.cfg: packing and one FTP publish target"
bash "$root/tests/servers/run.sh" start ftp "$state"
bash "$root/tests/servers/run.sh" start nginx "$state"
ftp_port=$(cat "$state/ftp.port")
port=$(cat "$state/nginx.port")
admin="$demo/admin/admin.cfg"
mkdir -p "$demo/admin"
wine "$cli" config template "$admin"
wine "$cli" config save "$admin" pack_client_directory="Z:$client" \
  pack_output_directory=patch/client pack_manifest_path=patch/link.csv compression_level=1 \
  ftp.1.name=loopback-ftp ftp.1.enabled=true ftp.1.protocol=ftp ftp.1.host=127.0.0.1 \
  ftp.1.port="$ftp_port" ftp.1.user=kestrune \
  ftp.1.password_environment_variable=KESTRUNE_DEMO_FTP_PASSWORD \
  ftp.1.remote_archive_directory=patch/client ftp.1.remote_manifest_path=patch/link.csv
grep -E '^(pack_|compression_level|ftp\.1\.)' "$admin" | sed 's/^/   /'

echo "== kestrune-cli pack"
wine "$cli" pack "$admin" --no-upload

echo "== kestrune-cli pack again: every archive is reused"
wine "$cli" pack "$admin" --no-upload

echo "== kestrune-cli publish: archives first, link.csv last"
# The password reaches the program through the environment (or the
# protected store of "kestrune-cli passwords set"), never through admin.cfg.
KESTRUNE_DEMO_FTP_PASSWORD=$(cat "$state/ftp.password") WINEDEBUG=-all \
  wine "$cli" publish "$admin"
echo "   served at http://127.0.0.1:$port/ftp-root/patch/"

player="$demo/player"
mkdir -p "$player"
cat >"$player/sets.cfg" <<CFG
hosts=127.0.0.1:$port
manifest_url=http://%s/ftp-root/patch/link.csv
archive_url=http://%s/ftp-root/patch/client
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
