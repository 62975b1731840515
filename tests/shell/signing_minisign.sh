#!/usr/bin/env bash
# Release signatures against Debian's minisign, the reference tool: every
# signature that `config export` and `pack` write verifies with
# `minisign -V` and carries the trusted comment players check; the secret
# key `keys export` writes signs with `minisign -S`; a key made by
# `minisign -G` (password-protected) is taken in by `keys import`; and a
# link.csv signed by `minisign -S` is accepted by a player's update, while
# the same list changed by one byte is refused and installs nothing.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"
command -v minisign >/dev/null || fail "minisign is not installed"
run() { wine "$cli" "$@" | tr -d '\r'; }
admin="$work/admin"
mkdir -p "$admin/client/system"
printf 'game' >"$admin/client/system/L2.exe"
printf '[x]\n' >"$admin/client/system/l2.ini"
run config template "$admin/admin.cfg" >/dev/null
run config save "$admin/admin.cfg" pack_client_directory=client pack_output_directory=out/client \
  pack_manifest_path=out/link.csv public_settings_path=out/sets.cfg >/dev/null

# Without a key nothing is signed.
run config export "$admin/admin.cfg" >/dev/null
[ -f "$admin/out/sets.cfg" ] || fail "no sets.cfg exported"
[ ! -e "$admin/out/sets.cfg.minisig" ] || fail "signed without a key"
run keys show "$admin/admin.cfg" >/dev/null 2>&1 && fail "keys show without a key succeeded"

run keys generate "$admin/admin.cfg" >"$work/generated.txt"
grep -q '^key_id=[0-9A-F]\{16\}$' "$work/generated.txt" || fail "generate: $(cat "$work/generated.txt")"
run keys generate "$admin/admin.cfg" >/dev/null 2>&1 && fail "a second generate replaced the key"
printf 'backup pw\n' | wine "$cli" keys export "$admin/admin.cfg" "$work/ours.key" \
  --public "$work/ours.pub" >/dev/null
grep -q '^untrusted comment: minisign encrypted secret key' "$work/ours.key" || fail "export format"
printf 'x\n' | wine "$cli" keys export "$admin/admin.cfg" "$work/ours.key" >/dev/null 2>&1 &&
  fail "export wrote over an existing key file"

# What export and pack sign verifies with minisign, with our trusted comment.
run config export "$admin/admin.cfg" >/dev/null
out=$(minisign -Vm "$admin/out/sets.cfg" -p "$work/ours.pub") || fail "minisign -V sets.cfg"
sha=$(sha256sum "$admin/out/sets.cfg" | cut -c1-64)
grep -qP "^Trusted comment: serial:\d+\tfile:sets.cfg\tsha256:$sha$" <<<"$out" ||
  fail "sets.cfg comment: $out"
serial1=$(grep -oP 'serial:\K\d+' <<<"$out")
run pack "$admin/admin.cfg" --no-upload >/dev/null
out=$(minisign -Vm "$admin/out/link.csv" -p "$work/ours.pub") || fail "minisign -V link.csv"
sha=$(sha256sum "$admin/out/link.csv" | cut -c1-64)
grep -qP "^Trusted comment: serial:\d+\tfile:link.csv\tsha256:$sha$" <<<"$out" ||
  fail "link.csv comment: $out"
serial2=$(grep -oP 'serial:\K\d+' <<<"$out")
[ "$serial2" -gt "$serial1" ] || fail "serials do not grow: $serial1 then $serial2"
# The exported secret key signs with minisign itself.
printf 'release' >"$work/note.txt"
printf 'backup pw\n' | minisign -S -s "$work/ours.key" -m "$work/note.txt" >/dev/null 2>&1 ||
  fail "minisign -S with the exported key"
minisign -Vm "$work/note.txt" -p "$work/ours.pub" >/dev/null || fail "minisign -V of its signature"

# A password-protected key made by minisign comes in with keys import.
printf 'their pw\ntheir pw\n' | minisign -G -p "$work/theirs.pub" -s "$work/theirs.key" >/dev/null 2>&1
printf 'wrong\n' | wine "$cli" keys import "$admin/admin.cfg" "$work/theirs.key" --replace \
  >/dev/null 2>&1 && fail "import with a wrong password succeeded"
printf 'their pw\n' | wine "$cli" keys import "$admin/admin.cfg" "$work/theirs.key" --replace |
  tr -d '\r' >"$work/imported.txt"
want=$(head -1 "$work/theirs.pub" | grep -oE '[0-9A-F]{16}$')
grep -qx "key_id=$want" "$work/imported.txt" || fail "imported id: $(cat "$work/imported.txt") want $want"
run config export "$admin/admin.cfg" >/dev/null
minisign -Vm "$admin/out/sets.cfg" -p "$work/theirs.pub" >/dev/null ||
  fail "sets.cfg signed with the imported key does not verify"

# A player: link.csv signed by minisign -S with that key installs; a list
# changed by one byte under the same signature installs nothing.
mkdir -p "$work/client/system"
printf 'genuine' >"$work/client/system/L2.exe"
serve_client
list="$www/patch/link.csv"
printf 'their pw\n' | minisign -S -s "$work/theirs.key" -m "$list" \
  -t "$(printf 'serial:5\tfile:link.csv\tsha256:%s' "$(sha256sum "$list" | cut -c1-64)")" >/dev/null 2>&1
write_player_sets
wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
  --public-key "$work/theirs.pub" >"$work/u1.out" 2>&1 || { cat "$work/u1.out"; fail "signed update"; }
[ "$(cat "$work/player/game/system/L2.exe")" = genuine ] || fail "not installed"
rm -rf "$work/player/game" "$work/cache"
printf '\n' >>"$list"
wine "$cli" update --settings "$work/player/sets.cfg" --cache "$work/cache" \
  --public-key "$work/theirs.pub" >"$work/u2.out" 2>&1 && { cat "$work/u2.out"; fail "changed list accepted"; }
grep -q 'link.csv не прошёл проверку подписи' "$work/u2.out" || { cat "$work/u2.out"; fail "message"; }
[ ! -e "$work/player/game/system/L2.exe" ] || fail "a file was installed from a refused list"
echo "minisign verifies our signatures and our player accepts minisign's"
