#!/usr/bin/env python3
"""A NAS web server as the end-to-end test needs it, on the standard library only.

Usage: nas_standin.py ADDRESS PORT page MARKER LOG
       nas_standin.py ADDRESS PORT redirect LOCATION LOG
       nas_standin.py ADDRESS PORT poll MARKER LOG

page:     a page that works only in a real browser: it loads RESOURCES scripts in parallel,
          echoes a message over a WebSocket, sets a cookie and checks that it comes back, then
          writes "all-passed MARKER" (or "failed: why") into the element with id "result".
          The page's load event waits for that verdict, so a browser that dumps the DOM after
          loading shows it.
redirect: answers every request with "302 Found" to LOCATION, in which "{host}" stands for the
          host name the request's Host line names (without its port).
poll:     a page that asks /ping every second for as long as it is open, as a NAS's status
          page does, and shows the latest answer; a failed ask is simply asked again next time.
          Requests also log their client as "agent=browser" (a User-Agent that names Mozilla) or
          "agent=other", so a test can tell the browser's page loads from Kestrune's probe.
Every request goes to LOG as "METHOD PATH Host: HOST"; the page also logs
"max parallel N" for the scripts and "websocket echo TEXT". "ready" goes to stdout once the
server listens.
"""

import base64
import hashlib
import http.server
import secrets
import socket
import struct
import sys
import threading
import time

RESOURCES = 24
# How long each script takes: long enough that a browser's parallel requests overlap.
RESOURCE_DELAY = 0.2
HOLD_LIMIT = 30
WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>NAS stand-in</title>
<script>window.loadedScripts = [];</script>
{scripts}
</head><body>
<p id="static">{marker}</p>
<p id="result">pending</p>
<script>
(async () => {{
  const token = "{token}";
  const reasons = [];
  try {{
    await new Promise(resolve => window.addEventListener("DOMContentLoaded", resolve));
    const seen = window.loadedScripts.slice().sort((a, b) => a - b).join(",");
    const all = Array.from({{length: {count}}}, (_, i) => i).join(",");
    if (seen !== all) reasons.push("scripts " + seen);
    const echo = await new Promise((resolve, reject) => {{
      const ws = new WebSocket("ws://" + location.host + "/ws");
      ws.onopen = () => ws.send("echo-" + token);
      ws.onmessage = event => {{ resolve(event.data); ws.close(); }};
      ws.onerror = () => reject(new Error("websocket failed"));
    }});
    if (echo !== "echo-" + token) reasons.push("websocket said " + echo);
    if (!document.cookie.includes("nas_session=" + token)) reasons.push("no cookie in the page");
    const back = await (await fetch("/cookie", {{cache: "no-store"}})).text();
    if (back !== token) reasons.push("cookie came back as " + back);
  }} catch (error) {{
    reasons.push(String(error));
  }}
  document.getElementById("result").textContent =
      reasons.length ? "failed: " + reasons.join("; ") : "all-passed {marker}";
  fetch("/release?t=" + token);
}})();
</script>
<img src="/hold?t={token}" alt="">
</body></html>
"""

POLL_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>NAS status</title></head><body>
<p id="static">{marker}</p><p id="status">waiting</p>
<script>
let asked = 0;
setInterval(() => {{
  asked += 1;
  fetch("/ping?n=" + asked, {{cache: "no-store"}})
    .then(answer => answer.text())
    .then(text => {{ document.getElementById("status").textContent = text; }})
    .catch(() => {{ document.getElementById("status").textContent = "no answer"; }});
}}, 1000);
</script>
</body></html>
"""

# A transparent 1x1 GIF, for the image that holds the load event.
PIXEL = base64.b64decode("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")


class State:
    def __init__(self, mode, argument, log):
        self.mode = mode
        self.argument = argument
        self.log_file = log
        self.lock = threading.Lock()
        self.in_flight = 0
        self.max_parallel = 0
        self.released = {}

    def log(self, line):
        with self.lock, open(self.log_file, "a", encoding="utf-8") as log:
            log.write(line + "\n")

    def held(self, token):
        with self.lock:
            return self.released.setdefault(token, threading.Event())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="text/plain", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        state = self.state
        host = self.headers.get("Host", "")
        if state.mode == "poll":
            agent = "browser" if "Mozilla" in self.headers.get("User-Agent", "") else "other"
            state.log(f"{self.command} {self.path} Host: {host} agent={agent}")
            if self.path == "/":
                self.send(200, POLL_PAGE.format(marker=state.argument).encode(),
                          "text/html; charset=utf-8")
            elif self.path.startswith("/ping"):
                self.send(200, b"pong " + self.path.encode())
            else:
                self.send(404, b"not here\n")
            return
        state.log(f"{self.command} {self.path} Host: {host}")
        if state.mode == "redirect":
            name = host.rsplit(":", 1)[0] if not host.endswith("]") else host
            location = state.argument.replace("{host}", name)
            self.send(302, b"moved\n", headers=[("Location", location)])
            return
        path, _, query = self.path.partition("?")
        token = query[2:] if query.startswith("t=") else ""
        if path == "/":
            token = secrets.token_hex(8)
            scripts = "\n".join(f'<script src="/res/{i}.js"></script>' for i in range(RESOURCES))
            body = PAGE.format(scripts=scripts, marker=state.argument, token=token,
                               count=RESOURCES).encode()
            self.send(200, body, "text/html; charset=utf-8",
                      [("Set-Cookie", f"nas_session={token}; Path=/; SameSite=Lax")])
        elif path.startswith("/res/") and path.endswith(".js"):
            with state.lock:
                state.in_flight += 1
                if state.in_flight > state.max_parallel:
                    state.max_parallel = state.in_flight
                    parallel = state.max_parallel
                else:
                    parallel = None
            if parallel is not None:
                state.log(f"max parallel {parallel}")
            time.sleep(RESOURCE_DELAY)
            with state.lock:
                state.in_flight -= 1
            number = path[len("/res/"):-len(".js")]
            self.send(200, f"window.loadedScripts.push({int(number)});\n".encode(),
                      "text/javascript")
        elif path == "/cookie":
            cookies = dict(part.strip().split("=", 1) for part in
                           self.headers.get("Cookie", "").split(";") if "=" in part)
            self.send(200, cookies.get("nas_session", "none").encode())
        elif path == "/release":
            state.held(token).set()
            self.send(200, b"released\n")
        elif path == "/hold":
            state.held(token).wait(HOLD_LIMIT)
            self.send(200, PIXEL, "image/gif")
        elif path == "/ws" and self.headers.get("Upgrade", "").lower() == "websocket":
            self.websocket()
        else:
            self.send(404, b"not here\n")

    def websocket(self):
        key = self.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        while True:
            frame = self.read_frame()
            if frame is None:
                return
            opcode, payload = frame
            if opcode == 0x8:  # close: answer it and end
                self.write_frame(0x8, payload[:2])
                return
            if opcode == 0x9:  # ping
                self.write_frame(0xA, payload)
            elif opcode in (0x1, 0x2):
                if opcode == 0x1:
                    self.state.log("websocket echo " + payload.decode("utf-8", "replace"))
                self.write_frame(opcode, payload)

    def read_exactly(self, count):
        data = b""
        while len(data) < count:
            piece = self.rfile.read(count - len(data))
            if not piece:
                return None
            data += piece
        return data

    def read_frame(self):
        head = self.read_exactly(2)
        if head is None:
            return None
        opcode = head[0] & 0x0F
        length = head[1] & 0x7F
        if length == 126:
            length = struct.unpack(">H", self.read_exactly(2) or b"\0\0")[0]
        elif length == 127:
            length = struct.unpack(">Q", self.read_exactly(8) or b"\0" * 8)[0]
        mask = self.read_exactly(4) if head[1] & 0x80 else b"\0\0\0\0"
        payload = self.read_exactly(length) if length else b""
        if mask is None or payload is None:
            return None
        return opcode, bytes(b ^ mask[i % 4] for i, b in enumerate(payload))

    def write_frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        if len(payload) < 126:
            head += bytes([len(payload)])
        elif len(payload) < 65536:
            head += bytes([126]) + struct.pack(">H", len(payload))
        else:
            head += bytes([127]) + struct.pack(">Q", len(payload))
        self.wfile.write(head + payload)
        self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def server_bind(self):
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        super().server_bind()


def main():
    if len(sys.argv) != 6 or sys.argv[3] not in ("page", "redirect", "poll"):
        sys.exit(__doc__)
    address, port, mode, argument, log = sys.argv[1:]
    Handler.state = State(mode, argument, log)
    server = Server((address, int(port)), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
