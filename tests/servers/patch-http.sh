#!/usr/bin/env bash
# The fault-injecting patch server (patch_http.py) on a free loopback port.
set -euo pipefail
action=$1 state=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pidfile="$state/patch-http.pid"
case "$action" in
  start)
    port=$(python3 "$here/free_port.py")
    mkdir -p "$state/www"
    nohup python3 "$here/patch_http.py" --port "$port" --root "$state/www" --lifetime 3000 \
      >"$state/patch-http.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
      if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; then
        echo "$port" >"$state/patch-http.port"
        exit 0
      fi
      sleep 0.1
    done
    echo "patch server did not start" >&2
    cat "$state/patch-http.log" >&2
    exit 1
    ;;
  stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile" "$state/patch-http.port"
    ;;
esac
