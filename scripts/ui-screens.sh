#!/usr/bin/env bash
# Screenshots of the player window's pages in every language at one scale,
# and probes of pixels that carry no text: called by scripts/ui-e2e.sh
# (screens) with the launcher already started on its virtual screen.
#
#   ui-screens.sh BIN SHOTS DPI PLAYER_DIR HOST_PORT_PREFIX
set -euo pipefail
bin=$1 shots=$2 dpi=$3 player=$4 server=$5
codes=(ru en uk es pt el)
failures=0

driver() { wine "$bin/kestrune-ui-driver.exe" "$@" | tr -d '\r'; }
shot() {
  import -window root "$shots/$1.png"
  echo "   screenshot $shots/$1.png"
}
fail() {
  echo "FAIL ($dpi dpi): $*" >&2
  failures=$((failures + 1))
}
# Device pixels of a logical coordinate at this scale: whole part of v·s + 0.5.
dev() { awk -v v="$1" -v d="$dpi" 'BEGIN { printf "%d", v * d / 96 + 0.5 }'; }
# The colour (RRGGBB) of client pixel (logical X, Y) in a screenshot.
pixel() {
  read -r cx cy _ _ <<<"$(driver client)"
  convert "$shots/$1.png" -format "%[hex:u.p{$((cx + $(dev "$2"))),$((cy + $(dev "$3")))}]" info:
}
grey_between() {  # colour low high: a grey whose channel lies in [low, high]
  local c=$1 r g b
  r=$((16#${c:0:2})) g=$((16#${c:2:2})) b=$((16#${c:4:2}))
  [ "$r" = "$g" ] && [ "$g" = "$b" ] && [ "$r" -ge $(($2)) ] && [ "$r" -le $(($3)) ]
}

driver wait-control 200 30000 >/dev/null || { fail "the settings did not load"; exit 1; }
sleep 1
for i in "${!codes[@]}"; do
  code=${codes[$i]}
  driver language "$i" >/dev/null
  driver wait-control 200 10000 >/dev/null
  sleep 0.7
  shot "main-idle-$code"
  driver click 204 >/dev/null && sleep 0.7 && shot "options-$code"
  driver click 311 >/dev/null
  driver wait-control 205 10000 >/dev/null
  driver click 205 >/dev/null && sleep 0.7 && shot "log-$code"
  driver click 311 >/dev/null
  driver wait-control 200 10000 >/dev/null
done

# The options page with one check button focused from the keyboard and the
# other under the pointer: their ring and hover at this scale.
driver click 204 >/dev/null
driver wait-control 306 10000 >/dev/null || fail "no check button on the options page"
for _ in $(seq 1 20); do
  [ "$(driver focus | awk '{print $2}')" = 306 ] && break
  driver key tab >/dev/null
done
read -r cx cy _ _ <<<"$(driver client)"
read -r bx by bw bh <<<"$(driver controls | awk -F'\t' '$1 == 308 { gsub(",", " ", $4); print $4 }')"
if [ -n "${bh:-}" ]; then
  driver mouse move $((cx + bx + bw / 3)) $((cy + by + bh / 2)) >/dev/null
  sleep 0.8
fi
shot options-checks-focus-hover
driver mouse move 5 5 >/dev/null
driver click 311 >/dev/null
driver wait-control 200 10000 >/dev/null

# English, chosen through the list: saved at once and shown without a restart.
driver language 1 >/dev/null
driver wait-control 200 10000 >/dev/null
sleep 0.7
# The newest: the prefix keeps the preferences of the other scenarios' servers.
prefs=$(ls -t "$WINEPREFIX"/drive_c/users/*/AppData/Local/Torvalemphira/*/preferences.cfg 2>/dev/null |
  head -n 1)
if [ -z "$prefs" ] || ! grep -q '^language=en' "$prefs"; then
  fail "preferences.cfg does not hold language=en"
fi
driver controls | grep -q $'^200\t.*\tPLAY$' || fail "Play is not captioned PLAY in English"
shot probe-idle
read -r _ _ cw ch <<<"$(driver client)"
W=$(awk -v w="$cw" -v d="$dpi" 'BEGIN { printf "%d", w * 96 / d }')
H=$(awk -v h="$ch" -v d="$dpi" 'BEGIN { printf "%d", h * 96 / d }')
echo "   client ${cw}x${ch} pixels, ${W}x${H} logical"
# The news panel's left border, half-way down, is the border grey.
c=$(pixel probe-idle 34 $((94 + (H - 314) / 2)))
grey_between "$c" 0x30 0x44 || fail "news panel border is #$c"
# Inside the panel left of the texts: the green middle of the picture (cover and crop).
c=$(pixel probe-idle 45 $((96 + (H - 318) / 2)))
[ "$c" = 00FF00 ] || fail "background crop shows #$c, not the green middle"
# The progress track with nothing done is the line grey to its right end.
c=$(pixel probe-idle $((34 + W - 370 - 22)) $((H - 196 + 64)))
[ "$c" = 444444 ] || fail "progress track end is #$c"
# The whole window is on the screen (at 150 % a 1366 × 768 one), Play inside its client.
read -r cx cy _ _ <<<"$(driver client)"
read -r sw sh <<<"$(xdpyinfo 2>/dev/null | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')"
if [ -n "${sw:-}" ] && { [ $((cx + cw)) -gt "$sw" ] || [ $((cy + ch)) -gt "$sh" ]; }; then
  fail "the window (${cw}x${ch} at $cx,$cy) does not fit the ${sw}x${sh} screen"
fi
driver controls | awk -F'\t' -v w="$cw" -v h="$ch" '$1 == 200 { split($4, r, ","); exit !(r[1] + r[3] <= w && r[2] + r[4] <= h) }' ||
  fail "Play lies outside the client area"

# Mid-update: the archive stalls, Play is disabled and drawn grey.
driver click 201 >/dev/null
sleep 3
shot main-update-en
read -r px py pw ph <<<"$(driver controls | awk -F'\t' '$1 == 200 { gsub(",", " ", $4); print $4 }')"
read -r cx cy _ _ <<<"$(driver client)"
c=$(convert "$shots/main-update-en.png" -format "%[hex:u.p{$((cx + px + pw / 40 + 6)),$((cy + py + ph / 2))}]" info:)
grey_between "$c" 0x22 0x28 || fail "a disabled Play is #$c, not grey"
driver controls | grep -q $'^200\t.*\tdisabled\t' || fail "Play is not disabled during the update"
# Paused: Pause, in the full check's place beside Stop, stops the stalled
# download; the progress stays and Resume takes Pause's place.
driver controls | grep -q $'^206\t.*\tPause$' || fail "no Pause beside Stop during the update"
driver click 206 >/dev/null
driver wait-control 207 15000 >/dev/null || fail "no Resume after Pause"
sleep 0.7
shot main-paused-en
driver controls | grep -q $'^207\t.*\tResume$' || fail "Resume is not captioned Resume"
driver controls | grep -q $'^203\t' && fail "the full check is back while paused"
driver close >/dev/null
driver wait-gone 30000 >/dev/null || fail "the window did not close"

# No settings: a closed port.
KESTRUNE_SETTINGS_URL="http://127.0.0.1:9/sets.cfg" wine "$player/Kestrune.exe" &
second=$!
driver wait-window 30000 >/dev/null
driver wait-control 201 30000 >/dev/null || fail "no retry button without settings"
sleep 1
shot no-settings
driver close >/dev/null
driver wait-gone 30000 >/dev/null || true
wait "$second" || true

[ "$failures" = 0 ] || exit 1
echo "PASS: screens at $dpi dpi in $shots"
