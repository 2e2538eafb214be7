#!/usr/bin/env python3
"""A TCP relay that plays the network between plink and sshd, so a test can break the link at will.

Usage:
  link_relay.py serve --listen ADDR:PORT --target ADDR:PORT --log FILE --control SOCKET
                      --lifetime SECONDS
  link_relay.py send SOCKET COMMAND

serve listens on ADDR:PORT (port 0: a free one) and forwards each connection to the target. It
prints "ready ADDR:PORT", the address it listens on, to stdout once both its listening socket and
its control socket are open. It ends by itself after
--lifetime seconds, on SIGTERM or SIGINT, or on the command "stop"; it then closes every
connection and removes the control socket.

The control socket is a unix socket (no port to pick, nothing on the network): a client sends
one command word on one line and gets one line back, then the relay closes it. "send" is such a
client: it prints the answer and exits 0 when the relay took the command, 1 otherwise. A command
is in effect for every connection by the time its answer arrives.

  pass    everything flows; new connections are forwarded again. Connections frozen earlier
          stay dead, as they do behind a NAT that forgot them.
  freeze  the current connections go silent in both directions: no RST, no FIN, and the bytes
          either side sends are read and DROPPED (so the sender sees no back-pressure, as when a
          NAT discards them). A side that closes is closed at the relay only; the other side is
          not told. New connections are accepted but go nowhere: held open, their bytes dropped.
  refuse  the network is gone: the listening socket is closed, so new connections are refused by
          the kernel (connection refused); the current ones are frozen as above.
  forget  freezes the current connections but leaves the mode as it is: in pass, a new
          connection works at once (a NAT that lost its table, with the way out still there).
  stats   answers "mode=M connections=N forwarded=N open=N frozen=N up=B down=B dropped_up=B
          dropped_down=B": connections accepted, those that reached the target, those still held
          by the relay, how many of those are frozen, and bytes passed and dropped, "up" being
          from the listening side to the target.
  stop    ends the relay.
Anything else gets "error ...". The answer to a mode command is "ok MODE".

The log gets one line per event with a UTC timestamp: "open #N from ADDR:PORT", then "forward #N"
(it reached the target) or "hold #N" (accepted in freeze, going nowhere), "forget",
"close #N by client|target|relay|error up=B down=B", "mode M", "start ..." and "end (why)".
"""

import argparse
import errno
import os
import selectors
import signal
import socket
import sys
import time

MODES = ("pass", "freeze", "refuse")
CHUNK = 65536
# How long a control client may take to send its line before it is dropped.
CONTROL_TIMEOUT = 2.0
CONTROL_LINE_LIMIT = 256
# A client that has not connected to the target in this time is closed like a refused one.
CONNECT_TIMEOUT = 10.0
UP, DOWN = 0, 1


class Stop(Exception):
    """Raised by the signal handlers so that the loop ends and the clean-up runs."""


def address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"not ADDR:PORT: {text}")
    return host, int(port)


def now_text():
    t = time.time()
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + f".{int(t % 1 * 1000):03d}Z"


class Link:
    """One relayed connection: the client's socket, the target's, and what is pending between."""

    def __init__(self, number, client):
        self.number = number
        self.client = client
        self.target = None
        self.state = "connecting"  # connecting, open or frozen
        self.started = time.monotonic()
        self.pending = [bytearray(), bytearray()]  # up: client to target; down: the other way
        self.eof = [False, False]  # the direction's source has sent FIN
        self.passed = [0, 0]

    def sockets(self):
        return [s for s in (self.client, self.target) if s is not None]


class Relay:
    def __init__(self, args):
        self.args = args
        self.selector = selectors.DefaultSelector()
        self.interest = {}  # socket -> (events, data) as registered
        self.mode = "pass"
        self.listener = None
        self.links = set()
        self.counts = {"connections": 0, "forwarded": 0}
        self.bytes = [0, 0]
        self.dropped = [0, 0]
        self.log_file = open(args.log, "a", encoding="utf-8")
        self.control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(args.control):
            os.unlink(args.control)
        self.control.bind(args.control)
        self.control.listen(8)
        self.control.setblocking(False)
        self.watch(self.control, selectors.EVENT_READ, ("control", None))
        self.controls = {}  # control client socket -> (received bytes, deadline)
        self.open_listener()

    # ---- bookkeeping -------------------------------------------------------------------------

    def log(self, text):
        self.log_file.write(f"{now_text()} {text}\n")
        self.log_file.flush()

    def watch(self, sock, events, data):
        """Registers, changes or (events 0) drops the socket's interest in the selector."""
        old = self.interest.get(sock)
        if events == 0:
            if old is not None:
                self.selector.unregister(sock)
                del self.interest[sock]
        elif old is None:
            self.selector.register(sock, events, data)
            self.interest[sock] = (events, data)
        elif old != (events, data):
            self.selector.modify(sock, events, data)
            self.interest[sock] = (events, data)

    def forget_socket(self, sock):
        try:
            self.watch(sock, 0, None)
        except (KeyError, ValueError):
            self.interest.pop(sock, None)  # a signal came between the two halves of watch()
        sock.close()

    def open_listener(self):
        family = socket.AF_INET6 if ":" in self.args.listen[0] else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(self.args.listen)
        listener.listen(64)
        listener.setblocking(False)
        # Port 0 picks a free port once; listening again after "refuse" takes the same one.
        self.args.listen = listener.getsockname()[:2]
        self.listener = listener
        self.watch(listener, selectors.EVENT_READ, ("listener", None))

    def close_listener(self):
        if self.listener is not None:
            self.forget_socket(self.listener)
            self.listener = None

    # ---- links -------------------------------------------------------------------------------

    def accept(self):
        try:
            client, peer = self.listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        client.setblocking(False)
        self.counts["connections"] += 1
        link = Link(self.counts["connections"], client)
        self.links.add(link)
        self.log(f"open #{link.number} from {peer[0]}:{peer[1]}")
        if self.mode != "pass":
            # Accepted only because the kernel had already completed the handshake.
            link.state = "frozen"
            self.log(f"hold #{link.number}")
        else:
            family = socket.AF_INET6 if ":" in self.args.target[0] else socket.AF_INET
            link.target = socket.socket(family, socket.SOCK_STREAM)
            link.target.setblocking(False)
            code = link.target.connect_ex(self.args.target)
            if code not in (0, errno.EINPROGRESS):
                self.close_link(link, f"error (target: {os.strerror(code)})")
                return
        self.update(link)

    def connected(self, link):
        code = link.target.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if code != 0:
            self.close_link(link, f"error (target: {os.strerror(code)})")
            return
        link.state = "open"
        self.counts["forwarded"] += 1
        self.log(f"forward #{link.number}")
        self.update(link)

    def update(self, link):
        """Sets each socket's interest from the link's state."""
        if link.state == "connecting":
            self.watch(link.client, 0, None)
            self.watch(link.target, selectors.EVENT_WRITE, ("connect", link))
            return
        events = {s: 0 for s in link.sockets()}
        if link.state == "frozen":
            for s in events:
                events[s] = selectors.EVENT_READ  # read only to drop
        else:
            for direction, (source, sink) in enumerate(((link.client, link.target),
                                                        (link.target, link.client))):
                if link.pending[direction]:
                    events[sink] |= selectors.EVENT_WRITE
                elif not link.eof[direction]:
                    events[source] |= selectors.EVENT_READ
        for s, mask in events.items():
            self.watch(s, mask, ("link", link))

    def freeze(self, link):
        if link.state == "frozen":
            return
        if link.state == "connecting":
            # The attempt is abandoned; the client is held as if it had never been forwarded.
            self.forget_socket(link.target)
            link.target = None
        for direction in (UP, DOWN):
            self.dropped[direction] += len(link.pending[direction])
            link.pending[direction].clear()
        link.state = "frozen"
        self.update(link)

    def close_link(self, link, why):
        for s in link.sockets():
            self.forget_socket(s)
        link.client = link.target = None
        self.links.discard(link)
        self.log(f"close #{link.number} by {why} up={link.passed[UP]} down={link.passed[DOWN]}")

    def side_event(self, link, sock, events):
        if link.state == "frozen":
            self.drain(link, sock)
            return
        direction = UP if sock is link.client else DOWN
        if events & selectors.EVENT_READ:
            try:
                data = sock.recv(CHUNK)
            except (BlockingIOError, InterruptedError):
                data = None
            except OSError as error:
                self.close_link(link, f"error ({error.strerror})")
                return
            if data == b"":
                link.eof[direction] = True
                self.shut_if_done(link, direction)
            elif data:
                link.pending[direction] += data
        if events & selectors.EVENT_WRITE:
            # The socket is the sink of the direction that points at it.
            toward = DOWN if sock is link.client else UP
            try:
                sent = sock.send(link.pending[toward])
            except (BlockingIOError, InterruptedError):
                sent = 0
            except OSError as error:
                self.close_link(link, f"error ({error.strerror})")
                return
            del link.pending[toward][:sent]
            link.passed[toward] += sent
            self.bytes[toward] += sent
            self.shut_if_done(link, toward)
        if link in self.links:
            if all(link.eof) and not any(link.pending):
                self.close_link(link, "client" if link.eof[UP] else "target")
            else:
                self.update(link)

    def shut_if_done(self, link, direction):
        """Passes a FIN on once everything sent before it has been delivered."""
        if link.eof[direction] and not link.pending[direction]:
            sink = link.target if direction == UP else link.client
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def drain(self, link, sock):
        """A frozen side: what it sends is dropped; when it closes, only the relay's end closes."""
        direction = UP if sock is link.client else DOWN
        try:
            data = sock.recv(CHUNK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if data:
            self.dropped[direction] += len(data)
            return
        self.forget_socket(sock)
        if sock is link.client:
            link.client = None
        else:
            link.target = None
        if not link.sockets():
            self.close_link(link, "client" if direction == UP else "target")

    # ---- control -----------------------------------------------------------------------------

    def control_accept(self):
        try:
            client, _ = self.control.accept()
        except (BlockingIOError, InterruptedError):
            return
        client.setblocking(False)
        self.controls[client] = (bytearray(), time.monotonic() + CONTROL_TIMEOUT)
        self.watch(client, selectors.EVENT_READ, ("command", None))

    def control_read(self, client):
        received, deadline = self.controls[client]
        try:
            data = client.recv(CONTROL_LINE_LIMIT)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        received += data
        if b"\n" not in received and data and len(received) < CONTROL_LINE_LIMIT:
            return
        word = bytes(received).split(b"\n", 1)[0].decode("ascii", "replace").strip()
        answer = self.command(word)
        try:
            client.setblocking(True)
            client.settimeout(CONTROL_TIMEOUT)
            client.sendall(answer.encode() + b"\n")
        except OSError:
            pass
        del self.controls[client]
        self.forget_socket(client)
        if word == "stop":
            raise Stop("stop command")

    def command(self, word):
        if word in MODES:
            self.set_mode(word)
            return f"ok {word}"
        if word == "forget":
            self.log("forget")
            for link in list(self.links):
                self.freeze(link)
            return f"ok {self.mode}"
        if word == "stats":
            return self.stats()
        if word == "stop":
            return "ok stop"
        return f"error unknown command: {word[:40]!r}"

    def set_mode(self, mode):
        self.log(f"mode {mode}")
        if mode != "pass":
            for link in list(self.links):
                self.freeze(link)
        if mode == "refuse":
            self.close_listener()
        elif self.listener is None:
            self.open_listener()
        self.mode = mode

    def stats(self):
        frozen = sum(1 for link in self.links if link.state == "frozen")
        return (f"mode={self.mode} connections={self.counts['connections']} "
                f"forwarded={self.counts['forwarded']} open={len(self.links)} frozen={frozen} "
                f"up={self.bytes[UP]} down={self.bytes[DOWN]} "
                f"dropped_up={self.dropped[UP]} dropped_down={self.dropped[DOWN]}")

    # ---- the loop ----------------------------------------------------------------------------

    def run(self):
        end = time.monotonic() + self.args.lifetime
        listen, target = self.args.listen, self.args.target
        self.log(f"start listen={listen[0]}:{listen[1]} target={target[0]}:{target[1]} "
                 f"lifetime={self.args.lifetime}")
        print(f"ready {self.args.listen[0]}:{self.args.listen[1]}", flush=True)
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return "lifetime over"
            for key, events in self.selector.select(min(left, 0.5)):
                kind, link = key.data
                if kind == "listener":
                    self.accept()
                elif kind == "control":
                    self.control_accept()
                elif kind == "command":
                    if key.fileobj in self.controls:
                        self.control_read(key.fileobj)
                elif link in self.links:
                    if kind == "connect":
                        self.connected(link)
                    elif key.fileobj in (link.client, link.target):
                        self.side_event(link, key.fileobj, events)
            self.expire()

    def expire(self):
        moment = time.monotonic()
        for client, (_, deadline) in list(self.controls.items()):
            if moment > deadline:
                del self.controls[client]
                self.forget_socket(client)
        for link in list(self.links):
            if link.state == "connecting" and moment - link.started > CONNECT_TIMEOUT:
                self.close_link(link, "error (target: no answer)")

    def close(self, why):
        for link in list(self.links):
            self.close_link(link, "relay")
        for client in list(self.controls):
            self.forget_socket(client)
        self.close_listener()
        self.forget_socket(self.control)
        try:
            os.unlink(self.args.control)
        except OSError:
            pass
        self.log(f"end ({why})")
        self.log_file.close()


def serve(args):
    def stop(signum, _frame):
        raise Stop(signal.Signals(signum).name)

    # Until the handlers are in place a signal ends the process outright; the next start removes
    # a control socket left behind.
    relay = Relay(args)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    why = "error"
    try:
        why = relay.run()
    except Stop as reason:
        why = str(reason)
    finally:
        # A second signal while closing must not leave the control socket behind.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        relay.close(why)
    return 0


def send(path, word, timeout=5.0):
    """The answer line to one command, as the relay sent it."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect(path)
        sock.sendall(word.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            data = sock.recv(1024)
            if not data:
                break
            answer += data
    return answer.decode().strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="what", required=True)
    serve_parser = commands.add_parser("serve", help="run the relay")
    serve_parser.add_argument("--listen", type=address, required=True)
    serve_parser.add_argument("--target", type=address, required=True)
    serve_parser.add_argument("--log", required=True, help="file that gets one line per event")
    serve_parser.add_argument("--control", required=True, help="the control unix socket's path")
    serve_parser.add_argument("--lifetime", type=float, required=True,
                              help="seconds after which the relay ends by itself")
    send_parser = commands.add_parser("send", help="send one command to a running relay")
    send_parser.add_argument("control")
    send_parser.add_argument("command")
    args = parser.parse_args()
    if args.what == "serve":
        if args.lifetime <= 0:
            parser.error("--lifetime must be above 0")
        return serve(args)
    try:
        answer = send(args.control, args.command)
    except OSError as error:
        print(f"error: no relay answers on {args.control}: {error}", file=sys.stderr)
        return 1
    print(answer)
    return 0 if answer and not answer.startswith("error") else 1


if __name__ == "__main__":
    sys.exit(main())
