"""A loopback HTTP server for update tests: serves a folder with Range
support and injects faults on request.

Each test works in its own folder below the root. A file ".faults.json" in
that folder lists fault rules, read on every request:

  {"rules": [{"path": "/t1/client/a.zip", "mode": "drop", "bytes": 100,
              "requests": [1]}]}

path      the request path without query (exact)
requests  which requests to that path (1-based, counted by the server) are
          affected; absent means every request
mode      drop          send the headers of the full answer, `bytes` bytes, close
          stall         send `bytes` bytes, then nothing for `seconds`, close
          ignore-range  answer 200 with the whole file even for a Range request
          bad-range     answer 206 with a Content-Range that starts one byte late
          status        answer with `code` (for example 503) and a short body
          corrupt       send the right length with every byte flipped
          redirect      answer 302 to `location`

Every request is appended to ".requests.log" in the test's folder as
"PATH RANGE" (RANGE "-" when absent), so tests can tell what was fetched.
The server exits by itself after --lifetime seconds.
"""

import argparse
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

COUNTS = {}
COUNTS_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.handle_request(head=True)

    def do_GET(self):
        self.handle_request(head=False)

    def test_folder(self, path):
        parts = [p for p in path.split("/") if p]
        if not parts:
            return None
        return os.path.join(self.root, parts[0])

    def rule_for(self, path, number):
        folder = self.test_folder(path)
        if folder is None:
            return None
        try:
            with open(os.path.join(folder, ".faults.json"), encoding="utf-8") as f:
                rules = json.load(f).get("rules", [])
        except (OSError, ValueError):
            return None
        for rule in rules:
            if rule.get("path") != path:
                continue
            wanted = rule.get("requests")
            if wanted is None or number in wanted:
                return rule
        return None

    def record(self, path):
        folder = self.test_folder(path)
        if folder and os.path.isdir(folder):
            with open(os.path.join(folder, ".requests.log"), "a", encoding="utf-8") as f:
                f.write("%s %s\n" % (path, self.headers.get("Range", "-")))

    def send_plain(self, code, text, extra=None):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def handle_request(self, head):
        path = unquote(urlsplit(self.path).path)
        with COUNTS_LOCK:
            COUNTS[path] = COUNTS.get(path, 0) + 1
            number = COUNTS[path]
        self.record(path)
        rule = self.rule_for(path, number) or {}
        mode = rule.get("mode")

        if mode == "status":
            self.send_plain(int(rule.get("code", 503)), "fault\n")
            return
        if mode == "redirect":
            self.send_plain(302, "moved\n", {"Location": rule["location"]})
            return

        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not full.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(full):
            self.send_plain(404, "not found\n")
            return
        with open(full, "rb") as f:
            data = f.read()
        total = len(data)

        start, end = 0, total - 1
        status = 200
        rng = self.headers.get("Range")
        if rng and mode != "ignore-range" and rng.startswith("bytes="):
            first, _, last = rng[6:].partition("-")
            try:
                start = int(first)
                end = int(last) if last else total - 1
            except ValueError:
                self.send_plain(400, "bad range\n")
                return
            if start >= total:
                self.send_plain(416, "unsatisfiable\n", {"Content-Range": "bytes */%d" % total})
                return
            end = min(end, total - 1)
            status = 206
        body = data[start:end + 1]
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            shown = start + 1 if mode == "bad-range" else start
            self.send_header("Content-Range", "bytes %d-%d/%d" % (shown, end, total))
        self.end_headers()
        if head:
            return
        if mode == "corrupt":
            body = bytes(b ^ 0xFF for b in body)
        if mode in ("drop", "stall"):
            cut = min(int(rule.get("bytes", 0)), len(body))
            self.wfile.write(body[:cut])
            self.wfile.flush()
            if mode == "stall":
                time.sleep(float(rule.get("seconds", 30)))
            self.close_connection = True
            return
        self.wfile.write(body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--lifetime", type=float, default=3000)
    args = ap.parse_args()
    os.makedirs(args.root, exist_ok=True)
    Handler.root = args.root
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
