#!/usr/bin/env bash
# The player window end to end, as a player uses it: Kestrune.exe runs under
# Wine on a virtual X screen (Xvfb) in its own Wine prefix, against a sample
# client served on loopback, and kestrune-ui-driver.exe clicks and closes it.
# Screenshots go to build/ui-e2e/SCENARIO/.
#
#   scripts/ui-e2e.sh play                 Play updates the sample and starts the stand-in game
#   scripts/ui-e2e.sh close-during-update  closing during a stalled download exits cleanly
#   scripts/ui-e2e.sh responsive           a WM_NULL round trip stays under 100 ms throughout
#                                          the update of a large client (UI_E2E_CLIENT_MB,
#                                          default 2048, as the benchmark's)
#   scripts/ui-e2e.sh keyboard             Tab reaches every button with a visible focus ring,
#                                          Space and Enter press buttons, Alt+F4 closes
#                                          (ui-keyboard.sh)
#   scripts/ui-e2e.sh screens              screenshots of every page at 100, 150 and 200 % in
#                                          every language, and probes of text-free pixels
#   scripts/ui-e2e.sh frame                the window frame at 100, 150 and 200 %, on the
#                                          layered path and the native one: corners, caption,
#                                          clicks through the frame, a DPI change, and a
#                                          failing layered update at 100 % (ui-frame.sh)
#   scripts/ui-e2e.sh admin                the administrator console (KestruneAdmin.exe): its
#                                          five pages at 100, 150 and 200 %, form checks,
#                                          pack, publish to loopback FTP, the server folder
#                                          page and the preview (scripts/ui-e2e-admin.sh)
#
# UI_E2E_DPI=144 runs the window at 150 %; UI_E2E_VISIBLE=1 uses the current
# $DISPLAY instead of Xvfb when there is one; UI_E2E_FRAME sets the launcher's
# KESTRUNE_FRAME (layered, native, layered-fail).
set -euo pipefail
scenario=${1:-}
case "$scenario" in
  play | close-during-update | responsive | keyboard | screens-at | frame-at | admin-at) ;;
  admin)
    for dpi in 144 192 96; do
      UI_E2E_DPI=$dpi bash "${BASH_SOURCE[0]}" admin-at
    done
    exit 0
    ;;
  screens)
    for dpi in 96 144 192; do
      UI_E2E_DPI=$dpi bash "${BASH_SOURCE[0]}" screens-at
    done
    exit 0
    ;;
  frame)
    for dpi in 96 144 192; do
      for path in layered native; do
        UI_E2E_DPI=$dpi UI_E2E_FRAME=$path bash "${BASH_SOURCE[0]}" frame-at
      done
    done
    UI_E2E_DPI=96 UI_E2E_FRAME=layered-fail bash "${BASH_SOURCE[0]}" frame-at
    UI_E2E_DPI=96 UI_E2E_FRAME= bash "${BASH_SOURCE[0]}" frame-at
    exit 0
    ;;
  *)
    echo "usage: $0 play|close-during-update|responsive|keyboard|screens|frame|admin" >&2
    exit 2
    ;;
esac
# A step that fails with its output discarded would otherwise end the
# scenario without a word.
trap 'echo "[ui-e2e] $scenario (${UI_E2E_DPI:-96} dpi) stopped: line $LINENO: $BASH_COMMAND exited $?" >&2' ERR
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KESTRUNE_BUILD_DIR:-$root/build}
bin="$build/bin"
for exe in Kestrune.exe kestrune-ui-driver.exe kestrune-test-helper.exe; do
  [ -f "$bin/$exe" ] || { echo "$bin/$exe is missing: run scripts/build.sh" >&2; exit 1; }
done
dpi=${UI_E2E_DPI:-96}
shots="$build/ui-e2e/$scenario"
[ "$scenario" = screens-at ] && shots="$build/ui-e2e/screens/$dpi"
frame=${UI_E2E_FRAME:-}
[ "$scenario" = frame-at ] && shots="$build/ui-e2e/frame/${frame:-auto}-$dpi"
[ "$scenario" = admin-at ] && shots="$build/ui-e2e/admin/$dpi"
rm -rf "$shots"
mkdir -p "$shots"

# ---- the window's own Wine prefix: fixed scale and fonts ----
export WINEPREFIX="$build/wine-ui"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "[ui-e2e] creating the window test prefix in $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  DISPLAY= wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  DISPLAY= wine winecfg /v win10 >/dev/null 2>&1 || true
  wineserver -w
fi
# Screenshots must not depend on the machine's fonts: the faces the window
# asks for are replaced by one font from a Debian package.
regs=(
  'HKCU\Control Panel\Desktop|LogPixels|REG_DWORD|'"$dpi"
  'HKCU\Software\Wine\Fonts\Replacements|Segoe UI|REG_SZ|DejaVu Sans'
  'HKCU\Software\Wine\Fonts\Replacements|Segoe UI Symbol|REG_SZ|DejaVu Sans'
)
for reg in "${regs[@]}"; do
  IFS='|' read -r key name type value <<<"$reg"
  DISPLAY= wine reg add "$key" /v "$name" /t "$type" /d "$value" /f >/dev/null 2>&1
done
wineserver -k 2>/dev/null || true  # the new scale applies from a fresh wineserver
wineserver -w 2>/dev/null || true

work=$(mktemp -d /tmp/kestrune-ui-e2e.XXXXXX)
state="$work/servers"
xvfb_pid=""
launcher_pid=""
backdrop_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$backdrop_pid" ] && kill "$backdrop_pid" 2>/dev/null || true
  bash "$root/tests/servers/run.sh" stop nginx "$state" >/dev/null 2>&1 || true
  bash "$root/tests/servers/run.sh" stop patch-http "$state" >/dev/null 2>&1 || true
  bash "$root/tests/servers/run.sh" stop ftp "$state" >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the screen ----
if [ "${UI_E2E_VISIBLE:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  echo "[ui-e2e] using the display $DISPLAY"
else
  n=91
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  # Larger than the window at 150 % (about 1400 × 960).
  # Larger than the window at 200 %, except that the 150 % screens run on a
  # 1366 × 768 laptop screen, where the whole window must still fit.
  screen=2400x1600
  [ "$scenario" = screens-at ] && [ "$dpi" = 144 ] && screen=1366x768
  # The console at 200 % is 2280 × 1620.
  [ "$scenario" = admin-at ] && screen=2600x1800
  Xvfb ":$n" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi
wineserver -p 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1 || true

driver() { wine "$bin/kestrune-ui-driver.exe" "$@" | tr -d '\r'; }
shot() {
  import -window root "$shots/$1.png"
  echo "   screenshot $shots/$1.png"
}
winpath() { echo "Z:${1//\//\\}"; }

if [ "$scenario" = admin-at ]; then
  . "$root/scripts/ui-e2e-admin.sh"
  exit 0
fi

# ---- the sample: a small client whose game is the test helper ----
client="$work/client"
mkdir -p "$client/system" "$client/maps" "$client/textures"
cp "$bin/kestrune-test-helper.exe" "$client/system/L2.exe"
head -c 3000000 /dev/urandom >"$client/maps/world.unr"
for i in $(seq 1 20); do head -c $((i * 8192)) /dev/urandom >"$client/textures/t$i.utx"; done
if [ "$scenario" = responsive ]; then
  # As the benchmark's client: a few large files and many small ones.
  mb=${UI_E2E_CLIENT_MB:-2048}
  mkdir -p "$client/big" "$client/small"
  for i in 1 2 3 4; do head -c $((mb * 1048576 * 15 / 64)) /dev/urandom >"$client/big/b$i.dat"; done
  for i in $(seq 1 2000); do head -c $((mb * 1048576 / 16 / 2000)) /dev/urandom >"$client/small/s$i.dat"; done
  echo "[ui-e2e] a client of $(du -sh "$client" | cut -f1), $(find "$client" -type f | wc -l) files"
fi
marker="$work/game-started.txt"

if [ "$scenario" != close-during-update ] && [ "$scenario" != screens-at ] &&
  [ "$scenario" != frame-at ]; then
  server=nginx
  prefix=""
else
  server=patch-http
  prefix="/t1"
fi
mkdir -p "$state/www$prefix"
wine "$bin/kestrune-test-helper.exe" pack "$client" "$state/www$prefix/patch" 1 >/dev/null
bash "$root/tests/servers/run.sh" start "$server" "$state"
port=$(cat "$state/$server.port")
cat >"$state/www$prefix/sets.cfg" <<CFG
title=Kestrune Demo
hosts=127.0.0.1:$port
manifest_url=http://%s$prefix/patch/link.csv
archive_url=http://%s$prefix/patch/client
client_directory=game
client_executable=system/L2.exe
client_arguments=mark "$(winpath "$marker")"
close_launcher_after_start=true
CFG
if [ "$scenario" = play ]; then
  # A 32 Mpx picture: the window must keep answering while it is decoded.
  convert -size 6000x5333 xc:'#336699' -quality 90 "$state/www$prefix/background.jpg"
  echo "background_url=http://127.0.0.1:$port$prefix/background.jpg" >>"$state/www$prefix/sets.cfg"
fi
if [ "$scenario" = screens-at ]; then
  # Red, green and blue thirds: the news panel's crop shows only the green.
  convert -size 400x100 xc:red -size 400x100 xc:'#00FF00' -size 400x100 xc:blue +append \
    "$state/www$prefix/background.png"
  cat >>"$state/www$prefix/sets.cfg" <<CFG
background_url=http://127.0.0.1:$port$prefix/background.png
registration.url=https://example.test/register
community.url=https://example.test/forum
telegram.url=https://example.test/telegram
support.url=https://example.test/support
CFG
fi
if [ "$scenario" = close-during-update ] || [ "$scenario" = screens-at ] ||
  [ "$scenario" = frame-at ]; then
  # Every archive answers with its first kilobyte and then nothing.
  python3 - "$state/www$prefix" <<'PY'
import json, os, sys
folder = sys.argv[1]
archives = os.path.join(folder, "patch", "client")
rules = []
for top, _, names in os.walk(archives):
    for name in names:
        rel = os.path.relpath(os.path.join(top, name), archives).replace(os.sep, "/")
        rules.append({"path": "/t1/patch/client/" + rel, "mode": "stall", "bytes": 1024,
                      "seconds": 600})
json.dump({"rules": rules}, open(os.path.join(folder, ".faults.json"), "w"))
PY
fi

player="$work/player"
mkdir -p "$player"
cp "$bin/Kestrune.exe" "$player/Kestrune.exe"
diag="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Torvalemphira/Diagnostics"
rm -rf "$diag"

echo "== $scenario: Kestrune.exe against http://127.0.0.1:$port$prefix/sets.cfg (${dpi} dpi)"
# What lies behind the window, for the frame's transparent corners.
if [ "$scenario" = frame-at ]; then
  # The driver says "backdrop" once the backdrop is painted.
  wine "$bin/kestrune-ui-driver.exe" backdrop 900 >"$work/backdrop.out" &
  backdrop_pid=$!
  for _ in $(seq 300); do
    grep -q backdrop "$work/backdrop.out" && break
    sleep 0.1
  done
  grep -q backdrop "$work/backdrop.out" || echo "   the backdrop did not say it was painted in 30 s"
  shot 00-backdrop
fi
KESTRUNE_FRAME=$frame KESTRUNE_SETTINGS_URL="http://127.0.0.1:$port$prefix/sets.cfg" \
  wine "$player/Kestrune.exe" &
launcher_pid=$!
started=$(date +%s)

driver wait-window 30000 | sed 's/^/   window: /'
shot 01-started
if [ "$scenario" = play ]; then
  # WM_NULL round trips from the window's start until its 32 Mpx background
  # has been read and decoded (off the window thread). What must hold is not
  # a time (the decode's own length varies with the machine's load) but that
  # the window answered while the worker decoded: a decode on the window
  # thread holds every round trip sent after it began until it ends, and
  # "during" stays 0.
  log=""
  for _ in $(seq 1 100); do
    log=$(ls "$diag"/launcher-*.log 2>/dev/null | tail -n 1)
    [ -n "$log" ] && break
    sleep 0.1
  done
  watched=$(driver watch 120 "$(winpath "$log")" "background.loaded shown=true" \
    "background.decode-start")
  echo "   responsiveness while the 32 Mpx background loads: $watched"
  case "$watched" in
    *"until seen during"*) ;;
    *) echo "FAIL: the background was not shown: $(grep -a background "$log" || true)" >&2; exit 1 ;;
  esac
  during=$(echo "$watched" | sed -n 's/.* during \([0-9]*\).*/\1/p')
  [ "${during:-0}" -ge 1 ] ||
    { echo "FAIL: no round trip was answered while the background was decoded" >&2; exit 1; }
fi
if [ "$scenario" = frame-at ]; then
  bash "$root/scripts/ui-frame.sh" "$bin" "$shots" "$dpi" "$frame" "$diag" || exit 1
  exit 0
fi
if [ "$scenario" = keyboard ]; then
  driver wait-control 200 30000 >/dev/null
  bash "$root/scripts/ui-keyboard.sh" "$bin" "$shots" || exit 1
  echo "PASS: keyboard; screenshots in $shots"
  exit 0
fi
if [ "$scenario" = screens-at ]; then
  bash "$root/scripts/ui-screens.sh" "$bin" "$shots" "$dpi" "$player" "$port$prefix" || exit 1
  exit 0
fi
driver wait-control 200 30000 >/dev/null
driver controls | sed 's/^/   control: /'
shot 02-settings-loaded
# A move to a monitor of another scale (the message never arrives under Xvfb).
driver dpi $((dpi * 3 / 2)) >/dev/null
driver controls | grep "^200" | sed 's/^/   at 150 % of the start scale: /'
shot 02b-dpi-changed
driver dpi "$dpi" >/dev/null
driver wait-control 200 10000 >/dev/null
driver click 200 | sed 's/^/   play: /'
sleep 1
shot 03-after-play

fail() {
  echo "FAIL: $*" >&2
  shot 99-failure || true
  exit 1
}

if [ "$scenario" = responsive ]; then
  # Round trips every 50 ms until the window closes after the game started.
  report=$(driver watch 1800)
  echo "   responsiveness during the update: $report"
  [ -s "$marker" ] || fail "the game did not start"
  worst=$(echo "$report" | sed -n 's/.*worst \([0-9.]*\) ms.*/\1/p')
  awk -v w="$worst" 'BEGIN { exit !(w < 100) }' || fail "a round trip took $worst ms"
  echo "   update and start took $(($(date +%s) - started)) s"
elif [ "$scenario" = play ]; then
  # The window must answer while it works.
  driver watch 2 | sed 's/^/   responsiveness: /' || true
  for _ in $(seq 1 600); do
    [ -s "$marker" ] && break
    sleep 0.1
  done
  [ -s "$marker" ] || fail "the game did not start within 60 s"
  echo "   the stand-in game started $(($(date +%s) - started)) s after launch: $(tr -d '\r' <"$marker")"
  driver wait-gone 20000 >/dev/null || fail "the window stayed open after the game started"
  wait "$launcher_pid" || true
  launcher_pid=""
  cmp -s "$client/maps/world.unr" "$player/game/maps/world.unr" || fail "the client was not updated"
  echo "   the window closed after the start (close_launcher_after_start)"
else
  for _ in $(seq 1 300); do
    grep -q "/patch/client/" "$state/www$prefix/.requests.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "/patch/client/" "$state/www$prefix/.requests.log" || fail "no archive was requested"
  sleep 1
  shot 03-downloading
  driver close | sed 's/^/   /'
  sleep 0.5
  shot 04-closing
  driver wait-gone 30000 >/dev/null || fail "the window did not close within 30 s"
  for _ in $(seq 1 100); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$launcher_pid" 2>/dev/null && fail "the process did not exit"
  wait "$launcher_pid" || true
  launcher_pid=""
  [ -e "$marker" ] && fail "the game started although the window was closed"
  log=$(ls "$diag"/launcher-*.log 2>/dev/null | tail -n 1)
  [ -n "$log" ] || fail "no diagnostic log in $diag"
  grep -q "window.close-request running=true" "$log" || fail "no close request in $log"
  grep -q "message-loop.quit code=0 closing=true destroyed=true" "$log" || fail "no loop end in $log"
  grep -q "ui.return" "$log" || fail "no ui.return in $log"
  echo "   closed cleanly $(($(date +%s) - started)) s after launch; the diagnostic log ends:"
  tail -n 4 "$log" | sed 's/^/     /'
fi
echo "PASS: $scenario; screenshots in $shots"
