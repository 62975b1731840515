#!/usr/bin/env bash
# SFTP: OpenSSH's sshd from Debian with its own configuration and host key
# on a free loopback port. The publish test user logs in with its password
# or with one of two client keys in OpenSSH's own format (ed25519 and RSA,
# as ssh-keygen makes them by default). Writes the host key's fingerprint
# ("SHA256:...") to STATE/sftp.hostkey and serves STATE/sftp-root.
set -euo pipefail
action=$1 state=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
pidfile="$state/sftp.pid"
conf="$state/sshd.conf"
case "$action" in
  start)
    user=$(publish_user "$state")
    port=$(python3 "$here/free_port.py")
    # A second port behaves as an SFTP server without OpenSSH's POSIX rename
    # (it refuses the request), for the replacement that steps aside.
    plain_port=$(python3 "$here/free_port.py")
    rm -f "$state"/sftp-host-key* "$state"/sftp-client-*
    ssh-keygen -q -t ed25519 -N '' -f "$state/sftp-host-key"
    ssh-keygen -q -t ed25519 -N '' -C kestrune-test -f "$state/sftp-client-ed25519"
    ssh-keygen -q -t rsa -b 3072 -N '' -C kestrune-test -f "$state/sftp-client-rsa"
    cat "$state/sftp-client-ed25519.pub" "$state/sftp-client-rsa.pub" >"$state/sftp-authorized-keys"
    chmod 644 "$state/sftp-authorized-keys"
    ssh-keygen -lf "$state/sftp-host-key.pub" | awk '{print $2}' >"$state/sftp.hostkey"
    mkdir -p "$state/sftp-root" /run/sshd "$state/www"
    # nginx (nginx.sh) serves what is published here, as a web host would.
    ln -sfn "$state/sftp-root" "$state/www/sftp-root"
    chown "$user" "$state/sftp-root"
    chmod 755 "$state" "$state/sftp-root"
    cat >"$conf" <<CONF
Port $port
Port $plain_port
ListenAddress 127.0.0.1
HostKey $state/sftp-host-key
PidFile $state/sshd.pid
UsePAM no
StrictModes no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $state/sftp-authorized-keys
AllowUsers $user
Subsystem sftp internal-sftp
Match LocalPort $plain_port
  ForceCommand internal-sftp -P posix-rename@openssh.com
Match LocalPort $port
  ForceCommand internal-sftp
CONF
    nohup timeout 3000 /usr/sbin/sshd -D -e -f "$conf" >"$state/sftp.log" 2>&1 &
    echo $! >"$pidfile"
    if ! wait_for_port "$port"; then
      echo "sshd did not start" >&2
      cat "$state/sftp.log" >&2
      exit 1
    fi
    wait_for_port "$plain_port"
    echo "$plain_port" >"$state/sftp-plain.port"
    echo "$port" >"$state/sftp.port"
    ;;
  stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    [ -f "$state/sshd.pid" ] && kill "$(cat "$state/sshd.pid")" 2>/dev/null || true
    rm -f "$pidfile" "$state/sftp.port" "$state/sftp-plain.port"
    ;;
esac
