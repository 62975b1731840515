#!/usr/bin/env bash
# nginx from Debian serving STATE/www on a free loopback port, for plain
# serving (Range, keep-alive) as a real web host does it. Each response is
# logged in STATE/nginx-access.log: method, path, status, body bytes sent
# and the Range asked for.
set -euo pipefail
action=$1 state=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
conf="$state/nginx.conf"
case "$action" in
  start)
    port=$(python3 "$here/free_port.py")
    mkdir -p "$state/www" "$state/nginx-tmp"
    cat >"$conf" <<CONF
daemon off;
user root root;
worker_processes 1;
pid $state/nginx.pid;
error_log $state/nginx-error.log;
events { worker_connections 256; }
http {
  # What each response sent, for checks that count the bytes a run fetched
  # (an aborted response is logged with the bytes it got out).
  log_format counted '\$request_method \$uri \$status \$body_bytes_sent "\$http_range"';
  access_log $state/nginx-access.log counted;
  client_body_temp_path $state/nginx-tmp;
  proxy_temp_path $state/nginx-tmp;
  fastcgi_temp_path $state/nginx-tmp;
  uwsgi_temp_path $state/nginx-tmp;
  scgi_temp_path $state/nginx-tmp;
  sendfile on;
  types { application/octet-stream zip; text/plain csv cfg; }
  server {
    listen 127.0.0.1:$port;
    root $state/www;
  }
}
CONF
    nohup timeout 3000 nginx -c "$conf" >"$state/nginx.log" 2>&1 &
    echo $! >"$state/nginx.timeout.pid"
    if ! wait_for_port "$port"; then
      echo "nginx did not start" >&2
      cat "$state/nginx.log" "$state/nginx-error.log" >&2 || true
      exit 1
    fi
    echo "$port" >"$state/nginx.port"
    ;;
  stop)
    [ -f "$state/nginx.timeout.pid" ] && kill "$(cat "$state/nginx.timeout.pid")" 2>/dev/null || true
    [ -f "$state/nginx.pid" ] && kill "$(cat "$state/nginx.pid")" 2>/dev/null || true
    rm -f "$state/nginx.port" "$state/nginx.timeout.pid"
    ;;
esac
