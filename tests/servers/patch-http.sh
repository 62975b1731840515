#!/usr/bin/env bash
# The fault-injecting patch server (patch_http.py) on a free loopback port.
set -euo pipefail
action=$1 state=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
pidfile="$state/patch-http.pid"
case "$action" in
  start)
    port=$(python3 "$here/free_port.py")
    mkdir -p "$state/www"
    nohup python3 "$here/patch_http.py" --port "$port" --root "$state/www" --lifetime 3000 \
      >"$state/patch-http.log" 2>&1 &
    echo $! >"$pidfile"
    if ! wait_for_port "$port"; then
      echo "patch server did not start" >&2
      cat "$state/patch-http.log" >&2
      exit 1
    fi
    echo "$port" >"$state/patch-http.port"
    ;;
  stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile" "$state/patch-http.port"
    ;;
esac
