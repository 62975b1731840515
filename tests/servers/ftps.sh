#!/usr/bin/env bash
# Explicit FTPS: vsftpd from Debian with its own configuration on a free
# loopback port, TLS forced for login and data, a certificate for
# "localhost" from a test authority (STATE/ftps-ca.pem, trusted only inside
# the tests' Wine prefix), serving STATE/ftps-root to the publish test user.
# Wine does not resume TLS sessions, so vsftpd must not demand it. Names are
# UTF-8 (the server says so in FEAT), and every command is logged to
# STATE/ftps-vsftpd.log.
set -euo pipefail
action=$1 state=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
pidfile="$state/ftps.pid"
conf="$state/vsftpd.conf"
case "$action" in
  start)
    user=$(publish_user "$state")
    port=$(python3 "$here/free_port.py")
    tag=$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')
    openssl req -x509 -new -newkey rsa:2048 -nodes -days 7 -sha256 \
      -subj "/CN=Kestrune FTPS Test Authority $tag" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$state/ftps-ca.key" -out "$state/ftps-ca.pem" 2>/dev/null
    openssl req -new -newkey rsa:2048 -nodes -subj "/CN=localhost" \
      -keyout "$state/ftps.key" -out "$state/ftps.csr" 2>/dev/null
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
      >"$state/ftps.ext"
    openssl x509 -req -in "$state/ftps.csr" -CA "$state/ftps-ca.pem" -CAkey "$state/ftps-ca.key" \
      -CAcreateserial -days 7 -sha256 -extfile "$state/ftps.ext" -out "$state/ftps.pem" 2>/dev/null
    mkdir -p "$state/ftps-root" "$state/ftps-empty" "$state/www"
    # nginx (nginx.sh) serves what is published here, as a web host would.
    ln -sfn "$state/ftps-root" "$state/www/ftps-root"
    chown "$user" "$state/ftps-root"
    chmod 755 "$state" "$state/ftps-root"
    cat >"$conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$state/ftps-root
chroot_local_user=NO
secure_chroot_dir=$state/ftps-empty
pam_service_name=vsftpd
seccomp_sandbox=NO
ssl_enable=YES
force_local_logins_ssl=YES
force_local_data_ssl=YES
ssl_tlsv1=YES
ssl_sslv2=NO
ssl_sslv3=NO
require_ssl_reuse=NO
ssl_ciphers=HIGH
rsa_cert_file=$state/ftps.pem
rsa_private_key_file=$state/ftps.key
pasv_enable=YES
pasv_address=127.0.0.1
xferlog_enable=NO
vsftpd_log_file=$state/ftps-vsftpd.log
dual_log_enable=YES
log_ftp_protocol=YES
utf8_filesystem=YES
CONF
    nohup timeout 3000 vsftpd "$conf" >"$state/ftps.log" 2>&1 &
    echo $! >"$pidfile"
    if ! wait_for_port "$port"; then
      echo "vsftpd did not start" >&2
      cat "$state/ftps.log" >&2
      exit 1
    fi
    echo "$port" >"$state/ftps.port"
    ;;
  stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile" "$state/ftps.port"
    ;;
esac
