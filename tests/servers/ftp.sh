#!/usr/bin/env bash
# Plain FTP (pyftpdlib, ftp_server.py) with switchable faults, serving
# STATE/ftp-root for user "kestrune" with the password in STATE/ftp.password.
set -euo pipefail
action=$1 state=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
pidfile="$state/ftp.pid"
case "$action" in
  start)
    port=$(python3 "$here/free_port.py")
    mkdir -p "$state/ftp-root" "$state/www"
    # nginx (nginx.sh) serves what is published here, as a web host would.
    ln -sfn "$state/ftp-root" "$state/www/ftp-root"
    rm -f "$state/ftp-fault"
    password=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
    printf '%s' "$password" >"$state/ftp.password"
    # Debian's own interpreter: pyftpdlib comes from Debian's package.
    nohup /usr/bin/python3 "$here/ftp_server.py" --port "$port" --root "$state/ftp-root" --state "$state" \
      --user kestrune --password "$password" --lifetime 3000 >"$state/ftp.log" 2>&1 &
    echo $! >"$pidfile"
    if ! wait_for_port "$port"; then
      echo "FTP server did not start" >&2
      cat "$state/ftp.log" >&2
      exit 1
    fi
    echo "$port" >"$state/ftp.port"
    ;;
  stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile" "$state/ftp.port"
    ;;
esac
