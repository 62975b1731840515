"""Plain FTP server for the publisher tests (pyftpdlib), with faults that a
test switches on by writing STATE/ftp-fault:
  rename=refuse     every RNTO is refused with 550
  stor=fail:N       the N-th STOR from now fails with 451 (counting from 1)
  stor=stall        every STOR waits without answering (for idle limits)
  stor=stall:TEXT   every STOR of a path containing TEXT waits so
  stor=drop:N       the N-th STOR from now closes the connection mid-transfer
  rename=drop       every RNTO closes the connection instead of answering
  mkd=refuse        MKD of an existing folder answers 550 as some servers do
An empty or missing file means no faults. The STOR counter restarts when
the file changes."""
import argparse
import os
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--root", required=True)
parser.add_argument("--state", required=True)
parser.add_argument("--user", required=True)
parser.add_argument("--password", required=True)
parser.add_argument("--lifetime", type=int, default=3000)
args = parser.parse_args()

fault_file = os.path.join(args.state, "ftp-fault")
lock = threading.Lock()
counter = {"mtime": None, "stor": 0}


def faults():
    try:
        st = os.stat(fault_file)
        with open(fault_file) as f:
            text = f.read()
    except OSError:
        return {}, None
    out = {}
    for line in text.splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            out[k.strip()] = v.strip()
    return out, st.st_mtime_ns


class Handler(FTPHandler):
    def ftp_STOR(self, file, mode="w"):
        f, mtime = faults()
        rule = f.get("stor", "")
        with lock:
            if counter["mtime"] != mtime:
                counter["mtime"] = mtime
                counter["stor"] = 0
            counter["stor"] += 1
            n = counter["stor"]
        if rule == "stall" or (rule.startswith("stall:") and rule[6:] in file):
            time.sleep(120)
            return
        if rule.startswith("drop:") and n == int(rule[5:]):
            self.close()
            return
        if rule.startswith("fail:") and n == int(rule[5:]):
            self.respond("451 Simulated upload failure.")
            return
        return FTPHandler.ftp_STOR(self, file, mode)

    def ftp_RNTO(self, path):
        f, _ = faults()
        if f.get("rename") == "drop":
            self.close()
            return
        if f.get("rename") == "refuse":
            self._rnfr = None
            self.respond("550 Simulated rename refusal.")
            return
        return FTPHandler.ftp_RNTO(self, path)

    def ftp_MKD(self, path):
        f, _ = faults()
        if f.get("mkd") == "refuse" and os.path.isdir(path):
            self.respond("550 Simulated refusal for an existing folder.")
            return
        return FTPHandler.ftp_MKD(self, path)


authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.permit_foreign_addresses = False
server = ThreadedFTPServer(("127.0.0.1", args.port), Handler)
threading.Timer(args.lifetime, lambda: os._exit(0)).start()
server.serve_forever()
