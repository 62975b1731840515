#!/usr/bin/env bash
# The HTTP client's loopback servers (net_server.py): plain HTTP, HTTPS with
# a test authority, a TLS listener that never answers the handshake, and
# HTTPS with an untrusted or a wrongly named certificate. Writes the test
# authority to STATE/net-ca.pem; the tests trust it inside their Wine prefix.
set -euo pipefail
action=$1 state=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pidfile="$state/net.pid"
kinds="plain tls stall untrusted wrongname"

# issue NAME CA_PREFIX SUBJECT_ALT_NAMES: a server key and certificate
issue() {
  local name=$1 ca=$2 san=$3
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=${san%%,*}" \
    -keyout "$state/net-$name.key" -out "$state/net-$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$san" >"$state/net-$name.ext"
  openssl x509 -req -in "$state/net-$name.csr" -CA "$state/$ca.pem" -CAkey "$state/$ca.key" \
    -CAcreateserial -days 7 -sha256 -extfile "$state/net-$name.ext" \
    -out "$state/net-$name.pem" 2>/dev/null
}

# authority NAME CN: a self-signed certificate authority
authority() {
  openssl req -x509 -new -newkey rsa:2048 -nodes -days 7 -sha256 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$state/$1.key" -out "$state/$1.pem" 2>/dev/null
}

case "$action" in
  start)
    for k in $kinds; do rm -f "$state/net-$k.port"; done
    tag=$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')
    authority net-ca "Kestrune Test Authority $tag"
    authority net-rogue-ca "Kestrune Untrusted Authority $tag"
    issue localhost net-ca "DNS:localhost"
    issue untrusted net-rogue-ca "DNS:localhost"
    issue wrongname net-ca "DNS:wrong.example"
    nohup python3 "$here/net_server.py" --state "$state" --lifetime 3000 >"$state/net.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
      ready=1
      for k in $kinds; do [ -f "$state/net-$k.port" ] || ready=0; done
      if [ $ready = 1 ]; then
        cp "$state/net-plain.port" "$state/net.port"
        exit 0
      fi
      sleep 0.1
    done
    echo "net test servers did not start" >&2
    cat "$state/net.log" >&2
    exit 1
    ;;
  stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile" "$state/net.port"
    for k in $kinds; do rm -f "$state/net-$k.port"; done
    ;;
esac
