"""Loopback servers for the HTTP client tests.

Several listeners on 127.0.0.1, each on its own free port, written to
STATE/net-<kind>.port:

  plain      plain HTTP only
  tls        HTTPS with a certificate for "localhost" from the test authority
             (trusted only inside the test Wine prefix); plain HTTP as well
  stall      accepts TCP; a TLS handshake never gets an answer; plain HTTP
             is served normally
  untrusted  HTTPS with a certificate for "localhost" from an authority
             nobody trusts; plain HTTP as well
  wrongname  HTTPS with a certificate from the test authority for another
             host name; plain HTTP as well

Listeners that speak TLS look at the first byte of a connection: a TLS
handshake record gets TLS, anything else plain HTTP. So "https://localhost:P"
and its plain twin "http://localhost:P" reach the same listener, as the
HTTPS-to-HTTP fallback expects.

Paths (the same on every listener):
  /bytes/N                N bytes (byte i is i % 251), Range "bytes=A-" gives 206
  /scheme                 "https" or "http", how the request arrived
  /headers                the request's header lines
  /chain/N?hosts=H1,H2    N redirects in a row, alternating between the hosts
                          ("host:port"), then "chain end"
  /redirect?to=URL        302 to URL
  /http-redirect?to=URL   over plain HTTP 302 to URL; over TLS "https"
  /status/CODE            that status with a short body
  /https-status/CODE      over TLS that status; over plain HTTP 200 "http"
  /stall-body/N           Content-Length N, half the body, then silence
  /https-stall-body/N     over TLS as /stall-body/N; over plain HTTP /bytes/N
  /slow-headers/S         waits S seconds before answering
  /chunked/N              N bytes in chunked encoding (no Content-Length)
  /trickle/N/MS           N chunks of 1000 bytes, one every MS milliseconds
  /counts                 "tls T http H": TLS handshakes begun and plain HTTP
                          requests (other than /counts) seen by this listener
  /www/PATH               the file STATE/www/PATH (the folder the patch server
                          serves over plain HTTP), so a test can offer the same
                          file over HTTPS

The server exits by itself after --lifetime seconds.
"""

import argparse
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

STOP = threading.Event()


def pattern(start, end):
    return bytes(i % 251 for i in range(start, end))


def hold(sock, seconds):
    """Keeps a connection open and silent until the peer leaves or time is up."""
    until = time.time() + seconds
    sock.settimeout(0.2)
    while time.time() < until and not STOP.is_set():
        try:
            if not sock.recv(65536):
                return
        except (socket.timeout, ssl.SSLWantReadError):
            continue
        except (OSError, ValueError):
            return


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    @property
    def tls(self):
        return isinstance(self.connection, ssl.SSLSocket)

    def send_body(self, code, body, ctype="application/octet-stream", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, location, code=302):
        self.send_response(code)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urlsplit(self.path)
        parts = [p for p in url.path.split("/") if p]
        query = parse_qs(url.query)
        head = parts[0] if parts else ""
        arg = parts[1] if len(parts) > 1 else ""
        if head != "counts" and not self.tls:
            self.server.count("http")
        try:
            if head == "counts":
                with self.server.lock:
                    text = f"tls {self.server.counts['tls']} http {self.server.counts['http']}"
                self.send_body(200, text.encode(), "text/plain")
            elif head == "chunked":
                n = int(arg)
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for start in range(0, n, 65536):
                    chunk = pattern(start, min(n, start + 65536))
                    self.wfile.write(f"{len(chunk):x}\r\n".encode() + chunk + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            elif head == "trickle":
                n, gap = int(arg), int(parts[2]) / 1000.0
                self.send_response(200)
                self.send_header("Content-Length", str(n * 1000))
                self.end_headers()
                for i in range(n):
                    if i:
                        time.sleep(gap)
                    self.wfile.write(pattern(i * 1000, (i + 1) * 1000))
                    self.wfile.flush()
            elif head == "bytes":
                self.bytes(int(arg))
            elif head == "scheme":
                self.send_body(200, b"https" if self.tls else b"http", "text/plain")
            elif head == "headers":
                lines = "".join(f"{k}: {v}\n" for k, v in self.headers.items())
                self.send_body(200, lines.encode(), "text/plain")
            elif head == "chain":
                n = int(arg)
                if n <= 0:
                    self.send_body(200, b"chain end", "text/plain")
                    return
                hosts = query.get("hosts", [""])[0].split(",")
                target = hosts[n % len(hosts)]
                scheme = "https" if self.tls else "http"
                self.redirect(f"{scheme}://{target}/chain/{n - 1}?hosts={','.join(hosts)}")
            elif head == "redirect":
                self.redirect(query["to"][0], int(query.get("code", ["302"])[0]))
            elif head == "http-redirect":
                if self.tls:
                    self.send_body(200, b"https", "text/plain")
                else:
                    self.redirect(query["to"][0])
            elif head == "status":
                self.send_body(int(arg), f"status {arg}".encode(), "text/plain")
            elif head == "https-status":
                if self.tls:
                    self.send_body(int(arg), f"status {arg}".encode(), "text/plain")
                else:
                    self.send_body(200, b"http", "text/plain")
            elif head == "stall-body" or (head == "https-stall-body" and self.tls):
                n = int(arg)
                self.send_response(200)
                self.send_header("Content-Length", str(n))
                self.end_headers()
                self.wfile.write(pattern(0, n // 2))
                self.wfile.flush()
                hold(self.connection, 60)
                self.close_connection = True
            elif head == "https-stall-body":
                self.bytes(int(arg))
            elif head == "www":
                self.www("/".join(parts[1:]))
            elif head == "slow-headers":
                hold(self.connection, float(arg))
                self.send_body(200, b"slow", "text/plain")
            else:
                self.send_body(404, b"not found", "text/plain")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def www(self, rel):
        root = os.path.realpath(os.path.join(self.server.state, "www"))
        full = os.path.realpath(os.path.join(root, rel))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            self.send_body(404, b"not found", "text/plain")
            return
        with open(full, "rb") as f:
            self.send_body(200, f.read())

    def bytes(self, n):
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and rng.endswith("-"):
            start = int(rng[len("bytes="):-1])
            if start >= n:
                self.send_body(416, b"", extra=[("Content-Range", f"bytes */{n}")])
                return
            self.send_body(206, pattern(start, n),
                           extra=[("Content-Range", f"bytes {start}-{n - 1}/{n}")])
            return
        self.send_body(200, pattern(0, n))


class Listener(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, kind, context, state):
        self.kind = kind
        self.state = state
        self.context = context
        self.lock = threading.Lock()
        self.counts = {"tls": 0, "http": 0}
        super().__init__(("127.0.0.1", 0), Handler)

    def count(self, what):
        with self.lock:
            self.counts[what] += 1

    def finish_request(self, request, client_address):
        if self.context is not None or self.kind == "stall":
            request.settimeout(30)
            try:
                first = request.recv(1, socket.MSG_PEEK)
            except OSError:
                return
            if first == b"\x16":  # a TLS handshake record
                self.count("tls")
                if self.kind == "stall":
                    hold(request, 60)
                    return
                try:
                    request = self.context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return  # the client refused our certificate
            request.settimeout(None)
        Handler(request, client_address, self)


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--lifetime", type=float, default=3000)
    args = ap.parse_args()
    s = args.state
    kinds = {
        "plain": None,
        "tls": tls_context(f"{s}/net-localhost.pem", f"{s}/net-localhost.key"),
        "stall": None,
        "untrusted": tls_context(f"{s}/net-untrusted.pem", f"{s}/net-untrusted.key"),
        "wrongname": tls_context(f"{s}/net-wrongname.pem", f"{s}/net-wrongname.key"),
    }
    servers = []
    for kind, ctx in kinds.items():
        srv = Listener(kind, ctx, s)
        threading.Thread(target=srv.serve_forever, daemon=True).start()
        servers.append(srv)
        with open(f"{s}/net-{kind}.port.tmp", "w") as f:
            f.write(str(srv.server_address[1]))
        os.replace(f"{s}/net-{kind}.port.tmp", f"{s}/net-{kind}.port")
    sys.stdout.flush()
    STOP.wait(args.lifetime)
    STOP.set()
    for srv in servers:
        srv.shutdown()


if __name__ == "__main__":
    main()
