#!/usr/bin/env bash
# kestrune-cli hash prints the same digests as xxhsum and sha256sum, for a
# file with a non-ASCII name, an empty file and one larger than a copy buffer.
set -euo pipefail
cli=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'abc' >"$dir/Привет.txt"
: >"$dir/empty"
head -c 700000 /dev/urandom >"$dir/big.bin"
fail=0
for f in "$dir/Привет.txt" "$dir/empty" "$dir/big.bin"; do
  want="$(xxhsum -H64 "$f" | cut -d' ' -f1) $(sha256sum "$f" | cut -d' ' -f1) $f"
  got=$(wine "$cli" hash "$f" | tr -d '\r')
  if [ "$got" != "$want" ]; then
    echo "mismatch for $f:"; echo "  got:  $got"; echo "  want: $want"; fail=1
  fi
done
out=$(wine "$cli" expand 'https://%s/upd/client/link.csv' 'a;b;a' | tr -d '\r')
[ "$out" = $'https://a/upd/client/link.csv\nhttps://b/upd/client/link.csv' ] || { echo "expand: $out"; fail=1; }
set +e
msg=$(wine "$cli" safe-path '../a' 2>&1); rc=$?
set -e
[ "$rc" = 1 ] && [ "$(echo "$msg" | tr -d '\r')" = 'небезопасный путь "../a"' ] || { echo "safe-path: $rc $msg"; fail=1; }
set +e
wine "$cli" hash >/dev/null 2>&1; rc=$?
set -e
[ "$rc" = 2 ] || { echo "hash without files should be a usage error, got $rc"; fail=1; }
[ $fail = 0 ] && echo "cli digests match xxhsum and sha256sum"
exit $fail
