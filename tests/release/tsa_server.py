#!/usr/bin/python3
"""A time-stamping server (RFC 3161) on 127.0.0.1 for tests: openssl ts -reply answers each request.

Usage: tsa_server.py CONFIG
    Prints its port on the first line, then serves until it is ended. Only the path / answers.
CONFIG is an openssl configuration with a [tsa] section naming the signer's certificate and key.
"""

import http.server
import os
import subprocess
import sys
import tempfile


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        if self.path != "/":
            self.send_error(404)
            return
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as scratch:
            request, reply = os.path.join(scratch, "request.tsq"), os.path.join(scratch, "reply.tsr")
            with open(request, "wb") as f:
                f.write(query)
            run = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile", request,
                                  "-out", reply], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if run.returncode != 0:
                self.send_error(500, run.stderr.decode(errors="replace")[:200])
                return
            with open(reply, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
