#!/usr/bin/env bash
# kestrune-cli build-launcher end to end: the template carries the trailer
# magics in ".rdata" (read with objdump, not taken on trust); the built
# launcher's trailer, stamped version and digest agree with the exported
# sets.cfg; icoutils see seven icon frames of the administrator's PNG; the
# template is untouched; and two addresses on a template without the
# version-3 magic are refused before anything is written.
set -euo pipefail
cli=$1
bin=$(dirname "$cli")
template="$bin/Launcher.template.exe"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
run() { wine "$cli" "$@" | tr -d '\r'; }

# The three magics as plain bytes of the template's .rdata section.
read -r size offset < <(x86_64-w64-mingw32-objdump -h "$template" |
  awk '$2 == ".rdata" { print $3, $6 }')
dd if="$template" of="$dir/rdata.bin" bs=1 skip=$((16#$offset)) count=$((16#$size)) status=none
for v in 1 2 3; do
  grep -qa "TORVALEMPHIRACFG$v" "$dir/rdata.bin" || { echo "magic $v missing from .rdata"; fail=1; }
done

convert -size 40x30 xc:'#20a040' "$dir/icon.png"
run config template "$dir/admin.cfg" >/dev/null
run config save "$dir/admin.cfg" settings_url=https://a.example.com/sets.cfg \
  settings_url=http://b.example.org/sets.cfg "launcher_template=$(winepath -w "$template")" \
  launcher_icon_png=icon.png launcher_version=5 >/dev/null
before=$(sha256sum <"$template")
out=$(run build-launcher "$dir/admin.cfg")
exe="$dir/player/Kestrune.exe"
[ -f "$exe" ] || { echo "no launcher built: $out"; exit 1; }
[ "$(sha256sum <"$template")" = "$before" ] || { echo "the template changed"; fail=1; }

want=$'settings_url=https://a.example.com/sets.cfg\nsettings_url=http://b.example.org/sets.cfg\nhttp_fallback=false'
[ "$(run trailer read "$exe")" = "$want" ] || { echo "trailer read: $(run trailer read "$exe")"; fail=1; }
[ "$(run stamp --read "$exe")" = 5 ] || { echo "stamp --read: $(run stamp --read "$exe")"; fail=1; }
sha=$(run hash "$exe" | awk '{print $2}')
[ "$sha" = "$(sha256sum "$exe" | cut -c1-64)" ] || { echo "hash disagrees with sha256sum"; fail=1; }
grep -qx "launcher_sha256=$sha" "$dir/sets.cfg" || { echo "sets.cfg digest: $(grep launcher_sha256 "$dir/sets.cfg")"; fail=1; }
grep -qx "launcher_size=$(stat -c %s "$exe")" "$dir/sets.cfg" || { echo "sets.cfg size wrong"; fail=1; }
grep -qx "launcher_version=5" "$dir/sets.cfg" || { echo "sets.cfg version wrong"; fail=1; }
grep -qx "launcher_sha256=$sha" "$dir/admin.cfg" || { echo "admin.cfg digest wrong"; fail=1; }

# icoutils read the icon resources of the built launcher.
icons=$(wrestool -l --type=14 "$exe" | wc -l)
[ "$icons" = 1 ] || { echo "icon groups: $icons"; fail=1; }
wrestool -x --type=14 "$exe" >"$dir/group.ico"
frames=$(icotool -l "$dir/group.ico" | wc -l)
[ "$frames" = 7 ] || { echo "frames: $frames"; icotool -l "$dir/group.ico"; fail=1; }
for s in 16 24 32 48 64 128 256; do
  icotool -l "$dir/group.ico" | grep -q -- "--width=$s --height=$s --bit-depth=32" ||
    { echo "frame $s missing"; fail=1; }
done
icotool -x -w 32 -o "$dir/f32.png" "$dir/group.ico"
[ "$(convert "$dir/f32.png" -format '%[pixel:p{16,16}]' info:)" = 'srgba(32,160,64,1)' ] ||
  { echo "frame 32 centre: $(convert "$dir/f32.png" -format '%[pixel:p{16,16}]' info:)"; fail=1; }

# icon make writes the same seven frames as a file.
run icon make "$dir/icon.png" "$dir/made.ico" >/dev/null
[ "$(icotool -l "$dir/made.ico" | wc -l)" = 7 ] || { echo "icon make: $(icotool -l "$dir/made.ico")"; fail=1; }
icotool -x -w 32 -o "$dir/m32.png" "$dir/made.ico"
cmp -s <(convert "$dir/m32.png" rgba:-) <(convert "$dir/f32.png" rgba:-) ||
  { echo "icon make: the 32-pixel frame differs from the launcher's"; fail=1; }

# A template from before address lists: two addresses are refused, nothing
# is written.
perl -pe 's/TORVALEMPHIRACFG3/TORVALEMPHIRACFGX/g' "$template" >"$dir/old.template.exe"
run config save "$dir/admin.cfg" "launcher_template=$(winepath -w "$dir/old.template.exe")" \
  launcher_output=player2/Kestrune.exe >/dev/null
cp "$dir/admin.cfg" "$dir/admin.before"
cp "$dir/sets.cfg" "$dir/sets.before"
set +e
msg=$(wine "$cli" build-launcher "$dir/admin.cfg" 2>&1 >/dev/null | tr -d '\r'); rc=$?
set -e
[ "$rc" = 1 ] && [ "$msg" = 'шаблон не поддерживает несколько settings_url; используйте новый Launcher.template.exe' ] ||
  { echo "old template: $rc $msg"; fail=1; }
[ ! -e "$dir/player2" ] || { echo "old template: output written"; fail=1; }
cmp -s "$dir/admin.cfg" "$dir/admin.before" || { echo "old template: admin.cfg changed"; fail=1; }
cmp -s "$dir/sets.cfg" "$dir/sets.before" || { echo "old template: sets.cfg changed"; fail=1; }

[ $fail = 0 ] && echo "build-launcher: trailer, version, digest and icon agree with sets.cfg"
exit $fail
