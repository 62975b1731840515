#!/usr/bin/env bash
# The player window from the keyboard: called by scripts/ui-e2e.sh (keyboard)
# once the window is up with its settings loaded.
#
#   ui-keyboard.sh BIN SHOTS
#
# Tab walks through every button of the main page; the focused button is drawn
# with its focus ring (its pixels differ from the same button unfocused);
# Space on "Settings" opens the options page; there Ctrl+A selects a field's
# text, typing replaces it, and what was typed survives a new scale and a new
# language; Space ticks a check button, which shows its focus ring and hover
# and answers BM_GETCHECK with its state; Enter on "Back" returns (and drops
# what was typed); Alt+F4 closes the window.
set -euo pipefail
bin=$1 shots=$2
failures=0

driver() { wine "$bin/kestrune-ui-driver.exe" "$@" | tr -d '\r'; }
shot() {
  import -window root "$shots/$1.png"
  echo "   screenshot $shots/$1.png"
}
fail() {
  echo "FAIL (keyboard): $*" >&2
  failures=$((failures + 1))
}
focused() { driver focus | awk '{print $2}'; }
# Tabs until control ID has the focus (at most 20 presses); false if never.
tab_to() {
  local i
  for i in $(seq 1 20); do
    [ "$(focused)" = "$1" ] && return 0
    driver key tab >/dev/null
  done
  [ "$(focused)" = "$1" ]
}
# The screen rectangle W×H+X+Y of control ID, from the driver's listing.
rect_of() {
  local origin line
  origin=$(driver client)
  line=$(driver controls | awk -F'\t' -v id="$1" '$1 == id { print $4 }')
  [ -n "$line" ] || return 1
  echo "$origin $line" | awk '{ split($5, r, ","); printf "%dx%d+%d+%d", r[3], r[4], $1 + r[1], $2 + r[2] }'
}

# ---- Tab reaches every button, in a cycle ----
seen=""
for i in $(seq 1 16); do
  driver key tab >/dev/null
  seen="$seen $(focused)"
done
echo "   focus order:$seen"
for id in 200 201 203 204 205 213; do
  case " $seen " in *" $id "*) ;; *) fail "Tab never reached control $id" ;; esac
done

# ---- the focus ring: the same button focused and not ----
tab_to 203 || fail "Tab does not reach Full check"
sleep 0.5
shot 10-full-check-focused
box=$(rect_of 203) || fail "no Full check button"
tab_to 204 || fail "Tab does not reach Settings"
sleep 0.5
shot 11-settings-focused
if [ -n "${box:-}" ]; then
  convert "$shots/10-full-check-focused.png" -crop "$box" +repage "$shots/10-crop.png"
  convert "$shots/11-settings-focused.png" -crop "$box" +repage "$shots/11-crop.png"
  diff=$(compare -metric AE "$shots/10-crop.png" "$shots/11-crop.png" null: 2>&1 || true)
  echo "   Full check focused vs not: $diff pixels differ"
  [ "${diff%%.*}" -gt 20 ] 2>/dev/null || fail "no visible focus ring on Full check ($diff pixels)"
fi

# ---- Space opens the options page, Enter on Back returns ----
driver key space >/dev/null
sleep 0.5
if driver controls | awk -F'\t' '$1 == 311 { found = 1 } END { exit !found }'; then
  shot 12-options-by-space
  # ---- Ctrl+A selects a field's text; typing replaces it ----
  stored=$(driver text 303)
  tab_to 303 || fail "Tab does not reach the download threads"
  # Tab selected the whole text: End puts the caret after it first.
  driver key end >/dev/null
  sel=$(driver selection 303)
  [ "$sel" = "${#stored} ${#stored}" ] || fail "End in '$stored' left the selection $sel"
  driver key ctrl+a >/dev/null
  sel=$(driver selection 303)
  [ "$sel" = "0 ${#stored}" ] || fail "Ctrl+A in '$stored' selected $sel"
  driver chars 17 >/dev/null
  [ "$(driver text 303)" = 17 ] || fail "typing over the selection left '$(driver text 303)'"
  tab_to 300 || fail "Tab does not reach the game folder"
  driver key end ctrl+a >/dev/null
  driver chars 'D:\Games\Typed' >/dev/null
  [ "$(driver text 300)" = 'D:\Games\Typed' ] || fail "the folder field holds '$(driver text 300)'"
  shot 13-options-typed
  # ---- what was typed survives a rebuild: a new scale, then a new language ----
  tab_to 303 || fail "Tab does not reach the download threads again"
  driver dpi 144 >/dev/null
  sleep 0.5
  driver dpi 96 >/dev/null
  sleep 0.5
  [ "$(driver text 303)" = 17 ] || fail "a new scale reset the threads field to '$(driver text 303)'"
  [ "$(focused)" = 303 ] || fail "a new scale moved the focus to $(focused)"
  driver language 1 >/dev/null
  sleep 0.7
  shot 14-options-english
  [ "$(driver text 300)" = 'D:\Games\Typed' ] ||
    fail "a new language reset the folder field to '$(driver text 300)'"
  [ "$(driver text 303)" = 17 ] || fail "a new language reset the threads field"
  driver controls | grep -q $'^310\t.*\tSave$' || fail "the page is not in English after the choice"
  driver language 0 >/dev/null
  sleep 0.7
  # ---- a check button: Space ticks it, the control says so (BM_GETCHECK), a
  # rebuild keeps it; focus draws its ring and the pointer its hover ----
  was=$(driver checked 306)
  tab_to 306 || fail "Tab does not reach Keep archives"
  driver key space >/dev/null
  # The key reaches the window through its message queue: under load the
  # tick can follow the driver's return by a moment.
  for _ in $(seq 50); do
    now=$(driver checked 306)
    [ "$now" != "$was" ] && break
    sleep 0.1
  done
  [ "$now" != "$was" ] || fail "Space left Keep archives $was"
  echo "   Keep archives: $was, $now after Space"
  driver dpi 144 >/dev/null
  sleep 0.5
  driver dpi 96 >/dev/null
  sleep 0.7
  [ "$(driver checked 306)" = "$now" ] || fail "a new scale reset Keep archives"
  [ "$(focused)" = 306 ] || fail "a new scale moved the focus from Keep archives to $(focused)"
  shot 15-check-focused
  check=$(rect_of 306) || fail "no Keep archives button"
  tab_to 308 || fail "Tab does not reach Fast repeat verification"
  sleep 0.7
  shot 16-check-unfocused
  if [ -n "${check:-}" ]; then
    # The pointer over the unfocused check button.
    read -r cw chh cx cy <<<"$(echo "$check" | tr 'x+' '  ')"
    driver mouse move $((cx + cw / 3)) $((cy + chh / 2)) >/dev/null
    sleep 0.8
    shot 17-check-hovered
    driver mouse move 5 5 >/dev/null
    for n in 15 16 17; do
      convert "$shots/$n-check-"*.png -crop "$check" +repage "$shots/$n-crop.png"
    done
    ring=$(compare -metric AE "$shots/15-crop.png" "$shots/16-crop.png" null: 2>&1 || true)
    hover=$(compare -metric AE "$shots/17-crop.png" "$shots/16-crop.png" null: 2>&1 || true)
    echo "   Keep archives focused vs not: $ring pixels differ; hovered vs not: $hover"
    [ "${ring%%.*}" -gt 20 ] 2>/dev/null || fail "no visible focus ring on a check button ($ring)"
    # The whole row lights up, not only the box's border.
    [ "${hover%%.*}" -gt $((cw * chh / 4)) ] 2>/dev/null ||
      fail "almost no hover on a check button ($hover of $((cw * chh)) pixels)"
  fi
  tab_to 311 || fail "Tab does not reach Back"
  driver key enter >/dev/null
  sleep 0.5
  driver controls | awk -F'\t' '$1 == 200 { found = 1 } END { exit !found }' ||
    fail "Enter on Back did not return to the main page"
  # Back dropped what was typed.
  driver click 204 >/dev/null
  sleep 0.5
  [ "$(driver text 303)" = "$stored" ] || fail "the options page kept '$(driver text 303)' after Back"
  [ "$(driver checked 306)" = "$was" ] || fail "the options page kept the tick of Keep archives after Back"
  driver click 311 >/dev/null
  sleep 0.5
else
  fail "Space on Settings did not open the options page"
fi

# ---- Alt+F4 closes the window ----
driver key alt+f4 >/dev/null
if [ "$(driver wait-gone 15000)" = gone ]; then
  echo "   Alt+F4 closed the window"
else
  fail "Alt+F4 did not close the window"
fi
[ "$failures" = 0 ]
