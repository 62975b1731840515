#!/usr/bin/env bash
# The main job on a built-in sample: builds the program and runs
# kestrune-cli.exe under Wine on a small sample client.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" >/dev/null
. "$root/scripts/wine-env.sh"
wine_start
cli="$build/bin/kestrune-cli.exe"
sample=$(mktemp -d)
trap 'rm -rf "$sample"; wineserver -k >/dev/null 2>&1 || true' EXIT
mkdir -p "$sample/system"
printf 'sample game executable\n' >"$sample/system/L2.exe"
printf '[Option]\nLanguage=ru\n' >"$sample/system/Option.ini"

echo "== kestrune-cli version"
wine "$cli" version
echo "== hashes of the sample client (xxHash64, SHA-256, path)"
wine "$cli" hash "$sample/system/L2.exe" "$sample/system/Option.ini"
echo "== paths from a file list, checked"
wine "$cli" safe-path 'system\L2.exe' '../escape' 'dir/com3.dll' || true
echo "== mirror addresses of link.csv over hosts a;b;a"
wine "$cli" expand 'https://%s/upd/client/link.csv' 'a;b;a'
