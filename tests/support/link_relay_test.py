#!/usr/bin/env python3
"""The link relay on loopback: what each mode lets through, its counts, its log, and its end."""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from polling import wait_until  # noqa: E402

RELAY = os.path.join(HERE, "link_relay.py")
# Bounds for what must happen; reached at once when all is well, so they measure no speed.
ARRIVE = 5.0
# How long a silent socket is watched to show that nothing comes.
SILENCE = 0.5
# Far beyond any test, so that a relay the test forgets still ends.
LIFETIME = 60


def receive(sock, count, timeout=ARRIVE):
    """Up to `count` bytes; fewer when the other side closed first."""
    sock.settimeout(timeout)
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


class RelayCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="relay-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # The target: the test holds both of its ends to see every byte and every close.
        self.target = socket.socket()
        self.target.bind(("127.0.0.1", 0))
        self.target.listen(8)
        self.addCleanup(self.target.close)
        self.log = os.path.join(self.dir, "relay.log")
        self.control = os.path.join(self.dir, "control")
        self.sockets = []
        self.addCleanup(lambda: [s.close() for s in self.sockets])

    def start(self, lifetime=LIFETIME, target=None):
        target = target or "127.0.0.1:%d" % self.target.getsockname()[1]
        self.relay = subprocess.Popen(
            [sys.executable, "-B", RELAY, "serve", "--listen", "127.0.0.1:0", "--target", target,
             "--log", self.log, "--control", self.control, "--lifetime", str(lifetime)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(self.stop_relay)
        readable, _, _ = select.select([self.relay.stdout], [], [], ARRIVE)
        line = self.relay.stdout.readline() if readable else ""
        match = re.fullmatch(r"ready (\S+):(\d+)\n", line)
        self.assertTrue(match, f"relay did not come up: {line!r}")
        self.address = (match.group(1), int(match.group(2)))

    def stop_relay(self):
        if self.relay.poll() is None:
            self.relay.send_signal(signal.SIGTERM)
            try:
                self.relay.wait(ARRIVE)
            except subprocess.TimeoutExpired:
                self.relay.kill()
                self.relay.wait()
        self.relay.stdout.close()

    def send(self, word):
        result = subprocess.run([sys.executable, "-B", RELAY, "send", self.control, word],
                                capture_output=True, text=True, timeout=ARRIVE)
        return result.returncode, result.stdout.strip()

    def command(self, word):
        code, answer = self.send(word)
        self.assertEqual((code, answer), (0, f"ok {word}"))

    def stats(self):
        code, answer = self.send("stats")
        self.assertEqual(code, 0, answer)
        return {k: (v if k == "mode" else int(v))
                for k, v in (field.split("=", 1) for field in answer.split())}

    def connect(self):
        client = socket.create_connection(self.address, timeout=ARRIVE)
        self.sockets.append(client)
        return client

    def link(self):
        """A client connected through the relay and the target's end of the same connection."""
        client = self.connect()
        self.target.settimeout(ARRIVE)
        far, _ = self.target.accept()
        self.sockets.append(far)
        return client, far

    def assert_flows(self, client, far, tag=b""):
        client.sendall(b"up" + tag)
        self.assertEqual(receive(far, 2 + len(tag)), b"up" + tag)
        far.sendall(b"down" + tag)
        self.assertEqual(receive(client, 4 + len(tag)), b"down" + tag)

    def assert_silent(self, *ends):
        """Nothing arrives and nothing closes: recv times out rather than reading b"" (EOF)."""
        for end in ends:
            end.settimeout(SILENCE)
            with self.assertRaises(socket.timeout, msg="bytes or an EOF came through"):
                end.recv(100)

    def assert_no_new_target_connection(self):
        self.target.settimeout(SILENCE)
        with self.assertRaises(socket.timeout, msg="the relay reached the target"):
            self.target.accept()

    def log_lines(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()


class PassTest(RelayCase):
    def test_bytes_flow_both_ways_and_closes_pass_on(self):
        self.start()
        client, far = self.link()
        self.assert_flows(client, far)
        # A FIN from either side reaches the other, after the bytes sent before it.
        client.sendall(b"last")
        client.shutdown(socket.SHUT_WR)
        self.assertEqual(receive(far, 100), b"last")
        far.sendall(b"reply")
        far.close()
        self.assertEqual(receive(client, 100), b"reply")

    def test_many_bytes_arrive_whole(self):
        # More than the socket buffers hold, so the relay must wait for its sink to take them.
        self.start()
        client, far = self.link()
        payload = bytes(range(256)) * 16384
        client.sendall(payload)
        client.shutdown(socket.SHUT_WR)
        self.assertEqual(receive(far, len(payload) + 1, timeout=ARRIVE * 4), payload)

    def test_stats_count_connections_and_bytes_per_direction(self):
        self.start()
        sent = [(b"a" * 10, b"b" * 3), (b"c" * 7, b"d" * 20), (b"", b"e")]
        for up, down in sent:
            client, far = self.link()
            client.sendall(up)
            far.sendall(down)
            self.assertEqual(receive(far, len(up)), up)
            self.assertEqual(receive(client, len(down)), down)
            client.close()
            far.close()
        expected = {"mode": "pass", "connections": 3, "forwarded": 3, "open": 0, "frozen": 0,
                    "up": 17, "down": 24, "dropped_up": 0, "dropped_down": 0}
        self.assertTrue(wait_until(lambda: self.stats() == expected, ARRIVE), self.stats())

    def test_log_has_each_connection_open_and_close_with_a_time(self):
        self.start()
        client, far = self.link()
        self.assert_flows(client, far)
        client.close()
        far.close()
        stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"
        closed = re.compile(stamp + r" close #1 by (client|target) up=2 down=4")
        self.assertTrue(wait_until(lambda: any(closed.fullmatch(l) for l in self.log_lines()),
                                   ARRIVE), self.log_lines())
        self.assertTrue(any(re.fullmatch(stamp + r" open #1 from 127\.0\.0\.1:\d+", l)
                            for l in self.log_lines()), self.log_lines())

    def test_a_target_that_refuses_closes_the_client(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()  # nothing listens there now
        self.start(target=f"127.0.0.1:{port}")
        client = self.connect()
        self.assertEqual(receive(client, 1), b"")
        self.assertEqual(self.stats()["forwarded"], 0)


class BrokenLinkTest(RelayCase):
    def test_freeze_silences_current_connections_both_ways(self):
        self.start()
        client, far = self.link()
        self.assert_flows(client, far)
        self.command("freeze")
        client.sendall(b"lost up")
        far.sendall(b"lost down")
        self.assert_silent(client, far)
        # The bytes were taken and dropped, not left waiting for the link to come back.
        self.assertTrue(wait_until(
            lambda: (lambda s: (s["dropped_up"], s["dropped_down"]) == (7, 9))(self.stats()),
            ARRIVE), self.stats())
        # A side that closes is not told to the other.
        far.close()
        self.assert_silent(client)
        self.assertEqual(self.stats()["frozen"], 1)

    def test_frozen_connections_stay_dead_after_pass(self):
        self.start()
        client, far = self.link()
        self.command("freeze")
        self.command("pass")
        client.sendall(b"x")
        far.sendall(b"y")
        self.assert_silent(client, far)

    def test_freeze_accepts_new_connections_that_go_nowhere(self):
        self.start()
        self.command("freeze")
        client = self.connect()
        client.sendall(b"hello")
        self.assert_no_new_target_connection()
        self.assert_silent(client)
        stats = self.stats()
        self.assertEqual((stats["connections"], stats["forwarded"]), (1, 0))
        self.assertTrue(any(line.endswith(" hold #1") for line in self.log_lines()),
                        self.log_lines())

    def test_refuse_refuses_new_connections_and_freezes_current_ones(self):
        self.start()
        client, far = self.link()
        self.command("refuse")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(self.address, timeout=ARRIVE).close()
        client.sendall(b"x")
        far.sendall(b"y")
        self.assert_silent(client, far)

    def test_pass_after_a_break_forwards_new_connections_again(self):
        for broken in ("freeze", "refuse"):
            with self.subTest(broken=broken):
                self.setUp()
                self.start()
                old_client, old_far = self.link()
                self.command(broken)
                self.command("pass")
                client, far = self.link()
                self.assert_flows(client, far, b" again")
                self.assert_silent(old_client, old_far)
                stats = self.stats()
                self.assertEqual((stats["mode"], stats["forwarded"], stats["frozen"]),
                                 ("pass", 2, 1))
                self.doCleanups()

    def test_forget_freezes_current_connections_and_keeps_the_mode(self):
        self.start()
        old_client, old_far = self.link()
        code, answer = self.send("forget")
        self.assertEqual((code, answer), (0, "ok pass"))
        client, far = self.link()
        self.assert_flows(client, far)
        old_client.sendall(b"x")
        self.assert_silent(old_client, old_far)


class ControlAndEndTest(RelayCase):
    def test_unknown_commands_are_refused(self):
        self.start()
        for word in ("", "PASS", "freeze now", "modes"):
            with self.subTest(word=word):
                code, answer = self.send(word)
                self.assertEqual(code, 1)
                self.assertTrue(answer.startswith("error"), answer)
        self.assertEqual(self.stats()["mode"], "pass")

    def test_send_without_a_relay_fails(self):
        code, _ = self.send("stats")
        self.assertEqual(code, 1)

    def test_the_relay_ends_and_closes_everything(self):
        # The lifetime limit, SIGTERM and the stop command each end it the same way.
        cases = [("lifetime over", 1, None), ("SIGTERM", LIFETIME, "term"),
                 ("stop command", LIFETIME, "stop")]
        for why, lifetime, how in cases:
            with self.subTest(why=why):
                self.setUp()
                self.start(lifetime=lifetime)
                client, far = self.link()
                if how == "term":
                    self.relay.send_signal(signal.SIGTERM)
                elif how == "stop":
                    self.assertEqual(self.send("stop"), (0, "ok stop"))
                self.assertEqual(self.relay.wait(ARRIVE * 2), 0)
                self.assertEqual(receive(client, 1), b"")
                self.assertEqual(receive(far, 1), b"")
                self.assertFalse(os.path.exists(self.control))
                self.assertTrue(self.log_lines()[-1].endswith(f" end ({why})"),
                                self.log_lines())
                self.doCleanups()


class ShellHelperTest(RelayCase):
    def test_start_mode_stats_stop(self):
        port = self.target.getsockname()[1]
        script = f"""
            set -u
            source {HERE}/wait.sh
            source {HERE}/link_relay.sh
            relay_start 127.0.0.1:0 127.0.0.1:{port} {self.log} 60 || exit 10
            echo "address $RELAY_ADDRESS"
            read -r _ || exit 11
            relay_mode freeze || exit 12
            relay_mode sideways 2>/dev/null && exit 13
            echo "connections $(relay_stat connections)"
            relay_stats
            pid=$RELAY_PID
            relay_stop
            kill -0 "$pid" 2>/dev/null && exit 14
            echo stopped
        """
        shell = subprocess.Popen(["bash", "-c", script], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: shell.poll() is None and shell.kill())
        first = shell.stdout.readline()
        match = re.fullmatch(r"address 127\.0\.0\.1:(\d+)\n", first)
        self.assertTrue(match, first)
        self.address = ("127.0.0.1", int(match.group(1)))
        client, far = self.link()
        self.assert_flows(client, far)
        rest, _ = shell.communicate("\n", timeout=ARRIVE * 4)
        self.assertEqual(shell.returncode, 0, rest)
        lines = rest.splitlines()
        self.assertEqual(lines[0], "connections 1")
        self.assertRegex(lines[1], r"^mode=freeze connections=1 forwarded=1 open=1 frozen=1 ")
        self.assertEqual(lines[-1], "stopped")


if __name__ == "__main__":
    unittest.main()
