#!/usr/bin/env bash
# The window frame on a virtual X screen: called by scripts/ui-e2e.sh (frame)
# with a checkered backdrop on the screen (00-backdrop.png) and the launcher
# started with KESTRUNE_FRAME=PATH over a stalling update server.
#
#   ui-frame.sh BIN SHOTS DPI PATH DIAGNOSTICS_DIR
#
# layered       corners show the backdrop, caption and buttons are drawn, hit tests,
#               hover, a press on Close released elsewhere does nothing, a real click
#               on Play reaches the button, (at 96 dpi) maximise and restore through
#               the caption, WM_DPICHANGED to 144 scales the frame, and a click on
#               Close closes the window
# native        no layer and no region; the click on Play goes through
# layered-fail  the layered update fails once, the system frame stays, nothing retries
#               (not a composition change either)
# "" (auto)     the system decides: under Wine the layered frame (Wine draws no corners)
set -euo pipefail
bin=$1 shots=$2 dpi=$3 path=$4 diag=$5
failures=0

driver() { wine "$bin/kestrune-ui-driver.exe" "$@" | tr -d '\r'; }
shot() {
  import -window root "$shots/$1.png"
  echo "   screenshot $shots/$1.png"
}
fail() {
  echo "FAIL (frame ${path:-auto}, $dpi dpi): $*" >&2
  failures=$((failures + 1))
}
# Device pixels of a logical size at a DPI: whole part of v·d/96 + 0.5.
dev() { awk -v v="$1" -v d="${2:-$dpi}" 'BEGIN { printf "%d", v * d / 96 + 0.5 }'; }
# The colour (RRGGBB) of screen pixel X Y in a screenshot.
pixel() { convert "$shots/$1.png" -format "%[hex:u.p{$2,$3}]" info:; }
# How many pixels of row Y from X1 to X2 (exclusive) have colour C.
count_in_row() {
  convert "$shots/$1.png" -crop "$(($4 - $3))x1+$3+$2" +repage txt:- | grep -ci "#$5" || true
}
# Whether the rectangle W×H+X+Y holds any pixel other than the frame colour.
drawn_in() {
  local mean
  mean=$(convert "$shots/$1.png" -crop "$2x$3+$4+$5" +repage -fill black -opaque '#202020' \
    -fill white +opaque black -format '%[fx:mean]' info:)
  awk -v m="$mean" 'BEGIN { exit !(m > 0) }'
}
# Takes screenshot NAME again until the check (the remaining arguments) holds
# or ten seconds pass. The window paints a hover, a press or a new scale on its
# own turn, which on a loaded machine can come well after the driver's input:
# the check waits for that paint instead of guessing a delay.
shot_when() {
  local name=$1 deadline=$((SECONDS + 10))
  shift
  until import -window root "$shots/$name.png" && "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.2
  done
  echo "   screenshot $shots/$name.png"
}
pixel_is() { [ "$(pixel "$1" "$2" "$3")" = "$4" ]; }
row_count_is() { [ "$(count_in_row "$1" "$2" "$3" "$4" "$5")" = "$6" ]; }
# Runs a command until it succeeds or SECONDS pass (the first argument).
until_ok() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.3
  done
}
log_file() { ls "$diag"/launcher-*.log 2>/dev/null | tail -n 1; }
# Window geometry: wx wy ww wh, client cx cy cw ch, layer state.
geometry() {
  local info
  info=$(driver frame)
  read -r _ wx wy ww wh <<<"$(grep '^window ' <<<"$info")"
  read -r _ cx cy cw ch <<<"$(grep '^client ' <<<"$info")"
  layer=$(grep '^layer ' <<<"$info" | cut -d' ' -f2-)
  region=$(grep '^region ' <<<"$info" | cut -d' ' -f2)
  echo "   window $wx,$wy ${ww}x$wh, client $cx,$cy ${cw}x$ch, layer $layer, region $region"
}
# The caption buttons at DPI $1 (screen coordinates): top, bottom, and the
# left edges of minimise, maximise and close; right edge.
buttons() {
  local d=$1 c bw cl cr
  c=$(dev 1 "$d")
  bw=$(dev 44 "$d")
  cl=$((cx - wx)) cr=$((cx - wx + cw))
  bright=$((wx + ww - (c > ww - cr ? c : ww - cr)))
  btop=$((wy + (c > cl ? c : cl)))
  bbottom=$cy
  bclose=$((bright - bw)) bmax=$((bright - 2 * bw)) bmin=$((bright - 3 * bw))
}
play_disabled() { driver controls | grep -q $'^200\t.*\tdisabled\t'; }
play_center() {
  read -r px py pw ph <<<"$(driver controls | awk -F'\t' '$1 == 200 { gsub(",", " ", $4); print $4 }')"
  playx=$((cx + px + pw / 2)) playy=$((cy + py + ph / 2))
}
# A real click on Play starts the update: Play turns disabled.
click_play() {
  play_center
  driver mouse click "$playx" "$playy" >/dev/null
  if until_ok 15 play_disabled; then
    echo "   a click at $playx,$playy reached Play (the update runs)"
  else
    fail "the click at $playx,$playy did not reach Play"
  fi
}
# Corner pixels outside the rounded shape show the backdrop; the frame's
# edge half-way down is the frame colour.
corners_show_backdrop() {
  local name=$1 x y got want
  for at in "0 0" "1 1" "$((ww - 1)) 0" "$((ww - 2)) 1" "0 $((wh - 1))" "$((ww - 1)) $((wh - 1))"; do
    read -r x y <<<"$at"
    got=$(pixel "$name" $((wx + x)) $((wy + y)))
    want=$(pixel 00-backdrop $((wx + x)) $((wy + y)))
    [ "$got" = "$want" ] || fail "corner pixel $x,$y of $name is #$got, the backdrop there #$want"
  done
  got=$(pixel "$name" "$wx" $((wy + wh / 2)))
  [ "$got" = 202020 ] || fail "the frame's left edge in $name is #$got, not #202020"
}

driver wait-control 200 30000 >/dev/null || { fail "the settings did not load"; exit 1; }
sleep 1
geometry
log=$(log_file)
grep -o 'frame\.path.*' "$log" | sed 's/^/   /'

case "$path" in
  native)
    grep -q 'frame.path native reason=forced' "$log" || fail "the native path was not taken"
    [ "$layer" = none ] || fail "a frame layer exists on the native path: $layer"
    [ "$region" = none ] || fail "the window has a region on the native path"
    shot 01-idle
    click_play
    ;;
  layered-fail)
    shot 01-idle
    n=$(grep -c 'frame.failed step=layered-update(forced)' "$log" || true)
    [ "$n" = 1 ] || fail "the forced failure was logged $n times"
    [ "$layer" = none ] || fail "the layer stayed after the failure: $layer"
    [ "$region" = none ] || fail "the region stayed after the failure"
    # Everything that would render the frame again: a composition change, a
    # scale change, moves over the caption, a new title. None may try again.
    driver composition >/dev/null
    driver dpi 144 >/dev/null
    sleep 1
    driver dpi 96 >/dev/null
    driver wait-control 200 10000 >/dev/null
    driver mouse move $((wx + ww / 2)) $((wy + 5)) >/dev/null
    driver mouse move $((wx + ww - 10)) $((wy + 10)) >/dev/null
    sleep 1
    geometry
    n=$(grep -c 'frame\.' "$log" || true)
    [ "$n" = 2 ] || fail "frame events after the failure: $(grep 'frame\.' "$log" | tr '\n' ' ')"
    [ "$layer" = none ] || fail "the layer came back: $layer"
    echo "   one failure, then the system frame: $(grep -o 'frame.failed.*' "$log")"
    click_play
    shot 02-after-play
    ;;
  "")
    grep -q 'frame.path layered reason=wine' "$log" || fail "Wine was not recognised as drawing no corners"
    case "$layer" in *visible) ;; *) fail "no visible layer on the automatic path: $layer" ;; esac
    shot 01-idle
    corners_show_backdrop 01-idle
    ;;
  layered)
    case "$layer" in
      "$wx $wy $ww $wh visible") ;;
      *) fail "the layer ($layer) does not lie on the window ($wx $wy $ww $wh)" ;;
    esac
    [ "$dpi" != 96 ] || [ "$region" = 13 ] || fail "the 1040 × 690 region has $region rectangles, not 13"
    shot 01-idle
    corners_show_backdrop 01-idle
    buttons "$dpi"
    mid=$(((btop + bbottom) / 2))
    # Caption: the three glyphs, the icon and the title are drawn.
    bw=$(dev 44)
    for left in $bmin $bmax $bclose; do
      drawn_in 01-idle $((bw - 4)) $((bbottom - btop - 4)) $((left + 2)) $((btop + 2)) ||
        fail "the caption button at x $left is empty"
    done
    icon=$(dev 16)
    ix=$((wx + (cx - wx > $(dev 10) ? cx - wx : $(dev 10))))
    drawn_in 01-idle "$icon" "$icon" "$ix" $((btop + (bbottom - btop - icon) / 2)) || fail "no icon"
    drawn_in 01-idle $(dev 120) $((bbottom - btop)) $((ix + icon + $(dev 8))) "$btop" || fail "no title"
    [ "$(pixel 01-idle $((bmin - $(dev 4))) "$mid")" = 202020 ] || fail "the caption beside the buttons is not the frame colour"

    # Hit tests through the main window (16-bit screen points).
    for probe in "2 $((wh / 2)) 10 left border" "$((ww / 2)) $((mid - wy)) 2 caption" \
      "$((bclose - wx + 5)) $((mid - wy)) 20 close" "$((bmin - wx + 5)) $((mid - wy)) 8 minimise" \
      "$((ww / 2)) $((cy - wy + 40)) 1 client"; do
      read -r x y want what <<<"$probe"
      got=$(driver hit $((wx + x)) $((wy + y)) | tr '\t' ' ')
      # The layer never takes mouse input: the main window answers.
      [ "$got" = "$want TorvalemphiraWindow" ] ||
        fail "hit test on the $what ($x,$y) is $got, not $want on the main window"
    done

    # Hover: the maximise button turns grey over its whole width (the
    # close button's right end lies in the rounded corner), Close turns red.
    driver mouse move $((bmax + bw / 2)) "$mid" >/dev/null
    shot_when 02-hover-maximise row_count_is 02-hover-maximise "$btop" $((bmin - 5)) $((bright + 5)) 414141 "$bw"
    grey=$(count_in_row 02-hover-maximise "$btop" $((bmin - 5)) $((bright + 5)) 414141)
    [ "$grey" = "$bw" ] || fail "the hovered maximise button is $grey pixels wide, not $bw"
    echo "   hovered maximise button: $grey pixels of #414141 (44 × $dpi/96)"
    driver mouse move $((bclose + bw / 2)) "$mid" >/dev/null
    close_hovered() {
      pixel_is 02-hover-close $((bclose + 2)) $((btop + 2)) A93541 &&
        pixel_is 02-hover-close $((bmax + 2)) $((btop + 2)) 202020
    }
    shot_when 02-hover-close close_hovered
    [ "$(pixel 02-hover-close $((bclose + 2)) $((btop + 2)))" = A93541 ] ||
      fail "the hovered close button is not #A93541"
    [ "$(pixel 02-hover-close $((bmax + 2)) $((btop + 2)))" = 202020 ] ||
      fail "the maximise button kept its hover"

    # A press on Close released on the caption closes nothing.
    driver mouse down $((bclose + bw / 2)) "$mid" >/dev/null
    shot_when 03-close-pressed pixel_is 03-close-pressed $((bclose + 2)) $((btop + 2)) 872A34
    pressed=$(pixel 03-close-pressed $((bclose + 2)) $((btop + 2)))
    [ "$pressed" = 872A34 ] || fail "the pressed close button is #$pressed, not #872A34"
    driver mouse move $((wx + ww / 2)) "$mid" >/dev/null
    sleep 0.3
    driver mouse up >/dev/null
    sleep 1
    driver wait-gone 500 >/dev/null && fail "releasing outside Close closed the window"
    grep -q 'frame.button' "$log" && fail "releasing outside Close sent a command"
    echo "   Close pressed and released on the caption: the window stays"

    click_play
    shot 04-after-play

    if [ "$dpi" = 96 ]; then
      inside=$(pixel 01-idle $((wx + 3)) $((wy + 3)))
      # Moved to a 150 % monitor: the frame follows the new scale.
      driver dpi 144 >/dev/null
      layer_on_window() { geometry >/dev/null && [ "$layer" = "$wx $wy $ww $wh visible" ]; }
      until_ok 15 layer_on_window
      geometry
      case "$layer" in
        "$wx $wy $ww $wh visible") ;;
        *) fail "after WM_DPICHANGED the layer ($layer) is not on the window ($wx $wy $ww $wh)" ;;
      esac
      buttons 144
      mid=$(((btop + bbottom) / 2))
      driver mouse move $((wx + ww / 2)) $((cy + 100)) >/dev/null
      driver mouse move $((bmax + $(dev 44 144) / 2)) "$mid" >/dev/null
      shot_when 05-dpi-144-hover-maximise row_count_is 05-dpi-144-hover-maximise "$btop" $((bmin - 5)) \
        $((bright + 5)) 414141 "$(dev 44 144)"
      grey=$(count_in_row 05-dpi-144-hover-maximise "$btop" $((bmin - 5)) $((bright + 5)) 414141)
      [ "$grey" = "$(dev 44 144)" ] || fail "at 144 dpi the maximise button is $grey pixels wide, not 66"
      # Radius 15 instead of 10: pixel 3,3 is outside the corner now.
      got=$(pixel 05-dpi-144-hover-maximise $((wx + 3)) $((wy + 3)))
      want=$(pixel 00-backdrop $((wx + 3)) $((wy + 3)))
      [ "$got" = "$want" ] || fail "at 144 dpi corner pixel 3,3 is #$got, not the backdrop #$want"
      [ "$inside" = 202020 ] || fail "at 96 dpi pixel 3,3 was #$inside, not inside the frame"
      echo "   after WM_DPICHANGED to 144: maximise button $grey pixels, corner radius 15"

      # Maximise and restore through the caption button: a maximised window
      # has square corners (one rectangle) and the restore glyph.
      # Without a window manager Wine stacks a maximised window's X window
      # below the test's backdrop: the backdrop goes first.
      driver backdrop off >/dev/null
      before="$ww x $wh x $region"
      driver mouse click $((bmax + $(dev 44 144) / 2)) "$mid" >/dev/null
      maximised() { geometry >/dev/null && [ "$region" = 1 ] && [ "$layer" = "$wx $wy $ww $wh visible" ]; }
      until_ok 15 maximised
      geometry
      shot 06-maximised
      [ "$region" = 1 ] || fail "the maximised window's region has $region rectangles, not 1"
      case "$layer" in
        "$wx $wy $ww $wh visible") ;;
        *) fail "the layer ($layer) does not lie on the maximised window" ;;
      esac
      buttons 144
      mid=$(((btop + bbottom) / 2))
      got=$(driver hit $((bmax + $(dev 44 144) / 2)) "$mid" | tr '\t' ' ')
      [ "$got" = "9 TorvalemphiraWindow" ] || fail "the maximised restore button answers $got"
      driver mouse move $((wx + ww / 2)) $((cy + 100)) >/dev/null
      driver mouse click $((bmax + $(dev 44 144) / 2)) "$mid" >/dev/null
      restored() { geometry >/dev/null && [ "$ww x $wh x $region" = "$before" ]; }
      until_ok 15 restored
      geometry
      [ "$ww x $wh x $region" = "$before" ] ||
        fail "restoring gave $ww x $wh x $region (width, height, rectangles), not $before"
      grep -q 'frame.button command=0xf030' "$log" || fail "no maximise command in the log"
      grep -q 'frame.button command=0xf120' "$log" || fail "no restore command in the log"
      buttons 144
      mid=$(((btop + bbottom) / 2))
      echo "   maximised and restored through the caption: $before"
    fi

    # A click on Close closes the window.
    driver mouse click $((bclose + $(dev 44 "$([ "$dpi" = 96 ] && echo 144 || echo "$dpi")") / 2)) "$mid" >/dev/null
    driver wait-gone 30000 >/dev/null || fail "a click on Close did not close the window"
    grep -q 'frame.button command=0xf060' "$log" || fail "no close command in the log"
    echo "   a click on Close closed the window"
    closed=1
    ;;
esac
if [ "${closed:-0}" != 1 ]; then
  driver close >/dev/null
  driver wait-gone 30000 >/dev/null || fail "the window did not close"
fi
[ "$failures" = 0 ] || exit 1
echo "PASS: frame ${path:-auto} at $dpi dpi in $shots"
