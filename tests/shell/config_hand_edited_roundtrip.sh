#!/usr/bin/env bash
# kestrune-cli config on a hand-edited admin.cfg: the template is created,
# turned into a CR LF file with a byte-order mark, a comment and odd
# spacing, one value is changed with `config save`, and diff shows that
# exactly that line changed. The public export must read back and hold no
# administrator key.
set -euo pipefail
cli=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
run() { wine "$cli" config "$@" | tr -d '\r'; }

run template "$dir/admin.cfg" >/dev/null
size=$(stat -c %s "$dir/admin.cfg")
[ "$size" = 19236 ] || { echo "template is $size bytes"; fail=1; }
iconv -f UTF-8 -t UTF-8 "$dir/admin.cfg" >/dev/null || { echo "template is not UTF-8"; fail=1; }
[ "$(run check "$dir/admin.cfg")" = ok ] || { echo "template does not check clean"; fail=1; }

# Hand edits: BOM, CR LF, an own comment line and odd spacing around retries.
{
  printf '\xEF\xBB\xBF# edited by hand\n'
  sed -e 's/^retries=3$/  retries =  3\t/' "$dir/admin.cfg"
} | sed -e 's/$/\r/' >"$dir/edited.cfg"
cp "$dir/edited.cfg" "$dir/before.cfg"
run save "$dir/edited.cfg" retries=6 >/dev/null
want=$(sed -e 's/^  retries =  3\t\r$/  retries =  6\t\r/' "$dir/before.cfg" | od -c)
got=$(od -c <"$dir/edited.cfg")
if [ "$want" != "$got" ]; then
  echo "save changed more than the retries line:"
  diff <(sed -n l "$dir/before.cfg") <(sed -n l "$dir/edited.cfg") | head -20
  fail=1
fi

# A failing save leaves the file byte for byte.
cp "$dir/edited.cfg" "$dir/kept.cfg"
set +e
msg=$(wine "$cli" config save "$dir/edited.cfg" retries=99 2>&1 >/dev/null | tr -d '\r'); rc=$?
set -e
[ "$rc" = 1 ] && [ "$msg" = 'retries: допустимо от 0 до 10' ] || { echo "bad save: $rc $msg"; fail=1; }
cmp -s "$dir/edited.cfg" "$dir/kept.cfg" || { echo "failed save touched the file"; fail=1; }

# Export next to admin.cfg: only public keys, and it reads in public mode.
run export "$dir/admin.cfg" >/dev/null
[ "$(run check --public "$dir/sets.cfg")" = ok ] || { echo "export does not read as sets.cfg"; fail=1; }
if grep -E '^(pack_|settings_url|cache_directory|launcher_template|launcher_output|public_settings_path|ftp\.)' "$dir/sets.cfg"; then
  echo "export holds administrator keys"; fail=1
fi
if grep -q '^#' "$dir/sets.cfg"; then echo "export holds comments"; fail=1; fi

[ $fail = 0 ] && echo "config save keeps hand-edited files; export is public"
exit $fail
