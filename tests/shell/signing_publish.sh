#!/usr/bin/env bash
# servers: ftp sftp
# A signed publish to the loopback FTP server and to OpenSSH's SFTP server,
# checked on the servers' own disks with Debian's minisign: each target's
# link.csv.minisig verifies against the link.csv beside it and names that
# list's SHA-256; it went up before the list; a publish signs again with a
# higher serial than the pack's, and a list edited after the pack goes out
# with a signature of its own bytes. Without a key no signature is sent.
set -euo pipefail
cli=$1
state=${KESTRUNE_TEST_SERVERS:?}
# On stderr: a failure inside $(...) must still be seen.
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v minisign >/dev/null || fail "minisign is not installed"
[ -s "$state/ftp.port" ] && [ -s "$state/sftp.port" ] || fail "the test servers are not running"
run() { wine "$cli" "$@" | tr -d '\r'; }

tag=$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')
ftp_dir="pub/signed-$tag"
sftp_dir="$state/sftp-root/signed-$tag"
ftp_disk="$state/ftp-root/$ftp_dir"
sftp_disk="$sftp_dir"

admin="$work/admin"
mkdir -p "$admin/client/system"
printf 'game' >"$admin/client/system/L2.exe"
printf '[x]\n' >"$admin/client/system/l2.ini"
run config template "$admin/admin.cfg" >/dev/null
run config save "$admin/admin.cfg" pack_client_directory=client pack_output_directory=out/client \
  pack_manifest_path=out/link.csv public_settings_path=out/sets.cfg \
  ftp.1.name=ftp ftp.1.enabled=true ftp.1.protocol=ftp ftp.1.host=127.0.0.1 \
  "ftp.1.port=$(cat "$state/ftp.port")" ftp.1.user=kestrune \
  ftp.1.password_environment_variable=KESTRUNE_TEST_FTP_PASSWORD \
  "ftp.1.remote_archive_directory=$ftp_dir" "ftp.1.remote_manifest_path=$ftp_dir/link.csv" \
  ftp.2.name=sftp ftp.2.enabled=true ftp.2.protocol=sftp ftp.2.host=127.0.0.1 \
  "ftp.2.port=$(cat "$state/sftp.port")" "ftp.2.user=$(cat "$state/publish-user.name")" \
  ftp.2.password_environment_variable=KESTRUNE_TEST_SFTP_PASSWORD \
  "ftp.2.host_key_sha256=$(cat "$state/sftp.hostkey")" \
  "ftp.2.remote_archive_directory=$sftp_dir" "ftp.2.remote_manifest_path=$sftp_dir/link.csv" \
  >/dev/null
export KESTRUNE_TEST_FTP_PASSWORD=$(cat "$state/ftp.password")
export KESTRUNE_TEST_SFTP_PASSWORD=$(cat "$state/publish-user.password")

# Without a key the list goes alone.
run pack "$admin/admin.cfg" --no-upload >/dev/null
run publish "$admin/admin.cfg" >"$work/p0.out" 2>&1 || { cat "$work/p0.out"; fail "unsigned publish"; }
for disk in "$ftp_disk" "$sftp_disk"; do
  [ -f "$disk/link.csv" ] || fail "no list on $disk"
  [ ! -e "$disk/link.csv.minisig" ] || fail "a signature without a key on $disk"
done

run keys generate "$admin/admin.cfg" >/dev/null
printf 'pw\n' | wine "$cli" keys export "$admin/admin.cfg" "$work/ours.key" \
  --public "$work/ours.pub" >/dev/null

# What a server holds: the signature verifies against the list beside it,
# names the list's digest, and returns its serial.
check_server() {
  local disk=$1 out sha
  out=$(minisign -Vm "$disk/link.csv" -x "$disk/link.csv.minisig" -p "$work/ours.pub") ||
    fail "minisign -V on $disk"
  sha=$(sha256sum "$disk/link.csv" | cut -c1-64)
  grep -qP "^Trusted comment: serial:\d+\tfile:link.csv\tsha256:$sha$" <<<"$out" ||
    fail "comment on $disk: $out"
  # The signature was in place before the list replaced the old one: by the
  # FTP server's own log of renames, and on any server not written later
  # (two small files may share a clock tick).
  [ "$(stat -c %.9Y "$disk/link.csv.minisig" | tr -d .)" -le \
    "$(stat -c %.9Y "$disk/link.csv" | tr -d .)" ] || fail "the list went up before its signature on $disk"
  if [ "$disk" = "$ftp_disk" ]; then
    order=$(grep -aF "RNTO $disk/link.csv" "$state/ftp.log" | grep -oE 'link\.csv(\.minisig)? 250$' |
      tail -2 | tr '\n' ' ')
    [ "$order" = "link.csv.minisig 250 link.csv 250 " ] || fail "renames on the FTP server: $order"
  fi
  cmp -s "$disk/link.csv" "$admin/out/link.csv" || fail "the list on $disk is not the packed one"
  grep -oP 'serial:\K\d+' <<<"$out"
}

printf 'game 2' >"$admin/client/system/L2.exe"
run pack "$admin/admin.cfg" --no-upload >/dev/null
packed=$(minisign -Vm "$admin/out/link.csv" -p "$work/ours.pub" | grep -oP 'serial:\K\d+') ||
  fail "the pack's signature"
run publish "$admin/admin.cfg" >"$work/p1.out" 2>&1 || { cat "$work/p1.out"; fail "signed publish"; }
s_ftp=$(check_server "$ftp_disk")
s_sftp=$(check_server "$sftp_disk")
[ "$s_ftp" = "$s_sftp" ] || fail "the targets got different signatures: $s_ftp, $s_sftp"
[ "$s_ftp" -gt "$packed" ] || fail "the publish did not sign again: $packed then $s_ftp"
cmp -s "$ftp_disk/link.csv.minisig" "$admin/out/link.csv.minisig" ||
  fail "the local signature is not the published one"

# A list changed after the pack (as the file page's force switch does) is
# published with a signature of exactly its bytes.
awk -F, -v OFS=, '$1 == "system/l2.ini" { $6 = 1 - $6 } 1' "$admin/out/link.csv" >"$work/edited.csv"
cp "$work/edited.csv" "$admin/out/link.csv"
cmp -s "$admin/out/link.csv" "$ftp_disk/link.csv" && fail "the list did not change"
run publish "$admin/admin.cfg" >"$work/p2.out" 2>&1 || { cat "$work/p2.out"; fail "second publish"; }
for disk in "$ftp_disk" "$sftp_disk"; do
  s=$(check_server "$disk")
  [ "$s" -gt "$s_ftp" ] || fail "serial did not grow on $disk: $s_ftp then $s"
done
echo "published signatures verify with minisign on FTP and SFTP"
