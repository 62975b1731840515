#!/usr/bin/env bash
# Publishing benchmark against reference tools, in one run on loopback.
# Not a test: it prints ratios and never fails on a time.
#
#   BENCH_SIZE_MB  total client size (default 2048)
#   BENCH_SMALL    number of small files (default 4000)
#
# Packs a client of several thousand small files and a few large ones, then
# sends the same archives to OpenSSH's sshd and to an FTP server
# (pyftpdlib), and compares:
#   kestrune-cli publish over SFTP   vs  OpenSSH sftp -b (put -r of the archives)
#   kestrune-cli publish over FTP    vs  lftp mirror -R --parallel=4
#     (goal: at least 0.8 of their throughput for a first publish)
#   a republish after a one-file change: the bytes it sent and its time
#     (goal: under 2 s plus that file's transfer)
# Runs in its own Wine prefix and its own server state folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=${BENCH_SIZE_MB:-2048}
small=${BENCH_SMALL:-4000}

bash "$root/scripts/build.sh" >/dev/null
. "$root/scripts/wine-env.sh"
work=$(mktemp -d /tmp/kestrune-publish-bench.XXXXXX)
# The SFTP account is another user: it must reach the server folders below.
chmod 755 "$work"
state="$work/servers"
export WINEPREFIX="$work/wine"
wine_start
cli="$build/bin/kestrune-cli.exe"
cleanup() {
  bash "$root/tests/servers/run.sh" stop sftp "$state" >/dev/null 2>&1 || true
  bash "$root/tests/servers/run.sh" stop ftp "$state" >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$root/bench/timing.sh"
mbps() { python3 -c "print(f'{$1/1048576/$2:.0f}')"; }
load() { echo "   load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }

echo "== generating a client of about $size_mb MB ($small small files, 4 large ones)"
client="$work/client"
make_client "$client" "$size_mb" "$small"

echo "== starting sshd and the FTP server on loopback"
bash "$root/tests/servers/run.sh" start sftp "$state" >/dev/null
bash "$root/tests/servers/run.sh" start ftp "$state" >/dev/null
user=$(cat "$state/publish-user.name")
sftp_port=$(cat "$state/sftp.port")
ftp_port=$(cat "$state/ftp.port")
export KESTRUNE_BENCH_SFTP_PASSWORD
KESTRUNE_BENCH_SFTP_PASSWORD=$(cat "$state/publish-user.password")
export KESTRUNE_BENCH_FTP_PASSWORD
KESTRUNE_BENCH_FTP_PASSWORD=$(cat "$state/ftp.password")
mkdir -p "$state/sftp-root/ours" "$state/sftp-root/ref" "$state/ftp-root/ours" "$state/ftp-root/ref"
chown "$user" "$state/sftp-root/ours" "$state/sftp-root/ref"

admin="$work/admin/admin.cfg"
mkdir -p "$work/admin"
wine "$cli" config template "$admin" >/dev/null
wine "$cli" config save "$admin" pack_client_directory="Z:$client" \
  pack_output_directory=patch/client pack_manifest_path=patch/link.csv compression_level=1 \
  upload_threads=4 timeout_seconds=60 \
  ftp.1.name=sftp ftp.1.enabled=false ftp.1.protocol=sftp ftp.1.host=127.0.0.1 \
  "ftp.1.port=$sftp_port" "ftp.1.user=$user" \
  ftp.1.password_environment_variable=KESTRUNE_BENCH_SFTP_PASSWORD \
  "ftp.1.host_key_sha256=$(cat "$state/sftp.hostkey")" \
  "ftp.1.remote_archive_directory=$state/sftp-root/ours/client" \
  "ftp.1.remote_manifest_path=$state/sftp-root/ours/link.csv" \
  ftp.2.name=ftp ftp.2.enabled=false ftp.2.protocol=ftp ftp.2.host=127.0.0.1 \
  "ftp.2.port=$ftp_port" ftp.2.user=kestrune \
  ftp.2.password_environment_variable=KESTRUNE_BENCH_FTP_PASSWORD \
  ftp.2.remote_archive_directory=ours/client ftp.2.remote_manifest_path=ours/link.csv >/dev/null
echo "== packing"
wine "$cli" pack "$admin" --no-upload >/dev/null
archives="$work/admin/patch/client"
files=$(find "$archives" -type f | wc -l)
bytes=$(du -sb "$archives" | cut -f1)
echo "   $files archives, $((bytes / 1048576)) MiB to send"
cat "$archives"/objects/*/* >/dev/null 2>&1 || true
startup=$(timeit wine "$cli" version)

# A first publish of ours against a reference tool's upload of the same
# archives: $1 protocol, $2 target number, $3 the reference's name, $4 its
# seconds, $5 the root the server serves.
compare_first_publish() {
  local protocol=$1 target=$2 name=$3 ref_t=$4 served=$5 ours_t
  ours_t=$(timeit wine "$cli" publish "$admin" --target "$target" --include-disabled)
  [ -f "$served/ours/link.csv" ] || echo "   (our publish failed)"
  [ -d "$served/ref/client/objects" ] || echo "   ($name failed)"
  printf '   %-22s%s s  (%s MiB/s)\n' "$name:" "$ref_t" "$(mbps "$bytes" "$ref_t")"
  echo "   kestrune-cli publish: ${ours_t} s  ($(mbps "$bytes" "$ours_t") MiB/s; Wine start-up ${startup} s included)"
  echo "   $protocol throughput vs $name: $(ratio "$ref_t" "$ours_t")"
  load
}

echo "== first publish over SFTP vs sftp -b (one sshd, same archives)"
load
printf 'put -r %s %s\n' "$archives" "$state/sftp-root/ref/client" >"$work/batch"
ref_t=$(timeit sftp -b "$work/batch" -i "$state/sftp-client-ed25519" -P "$sftp_port" \
  -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "$user@127.0.0.1")
compare_first_publish SFTP 1 "sftp -b" "$ref_t" "$state/sftp-root"

echo "== first publish over FTP vs lftp mirror -R --parallel=4 (one FTP server)"
load
ref_t=$(timeit lftp -u "kestrune,$KESTRUNE_BENCH_FTP_PASSWORD" -p "$ftp_port" 127.0.0.1 \
  -e "set ftp:passive-mode on; mirror -R --parallel=4 $archives ref/client; quit")
compare_first_publish FTP 2 "lftp mirror -R" "$ref_t" "$state/ftp-root"

echo "== republish after a one-file change (SFTP)"
f=$(find "$client/textures" -type f -print -quit)
head -c 65536 /dev/urandom >"$f"
wine "$cli" pack "$admin" --no-upload >/dev/null
t0=$(seconds)
out=$(wine "$cli" publish "$admin" --target 1 --include-disabled 2>/dev/null | tr -d '\r')
t1=$(seconds)
echo "$out" | grep -E "загружено архивов|Загружено архивов" | sed 's/^/   /'
echo "   time: $(python3 -c "print(f'{$t1-$t0:.2f}')") s (Wine start-up ${startup} s included)"
load
