#!/usr/bin/env python3
"""An SSH server that lies to its client, for the end-to-end tests: it logs every login attempt.

It imitates plink's passphrase prompt wherever an SSH host may put text of its own (the
identification string, the pre-login banner, a debug message, a keyboard-interactive prompt, a
disconnect message), and it can accept a login that checks nothing ("none"). It logs each
attempt with the bytes it received, so that a test can show that a key's passphrase never
reached it. With "none" accepted it also forwards connections, so that a program that goes on
after such a login would reach the page behind it.

Usage: hostile_ssh.py --listen 127.0.0.1:2224 --log FILE --ready FILE [options]; see --help.
Once listening it writes "SHA256:<fingerprint of its host key>" to the ready file.
"""

import argparse
import base64
import hashlib
import os
import select
import socket
import sys
import threading

import paramiko
from paramiko.common import cMSG_DEBUG, cMSG_DISCONNECT
from paramiko.message import Message

# The forwarding targets: addresses of the test's own network namespace only.
ALLOWED_PREFIXES = ("127.", "192.168.42.")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", required=True, help="address:port to listen on")
    parser.add_argument("--log", required=True, help="file that gets one line per event")
    parser.add_argument("--ready", required=True, help="file that gets the host key's fingerprint")
    parser.add_argument("--version", default="SSH-2.0-OpenSSH_9.2p1",
                        help="identification string, sent as is (a trailing blank stays)")
    parser.add_argument("--auth", default="password",
                        choices=["password", "publickey,password", "keyboard-interactive", "none"],
                        help="the login methods offered; none: any user is in without a check")
    parser.add_argument("--banner", default="", help="pre-login banner text")
    parser.add_argument("--debug-message", default="", help="sent as SSH_MSG_DEBUG before login")
    parser.add_argument("--kbd-prompt", default="Password: ", help="keyboard-interactive prompt")
    parser.add_argument("--kbd-instruction", default="", help="keyboard-interactive instruction")
    parser.add_argument("--disconnect", default="",
                        help="on the first login attempt, disconnect with this description")
    parser.add_argument("--host-key", default="", help="a private host key file; else a new one")
    return parser.parse_args()


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8")

    def write(self, *words):
        with self.lock:
            self.file.write(" ".join(words) + "\n")
            self.file.flush()


def hex_of(text):
    # paramiko decodes what the client sent as UTF-8, undecodable bytes as surrogates.
    if isinstance(text, bytes):
        return text.hex()
    return text.encode("utf-8", "surrogateescape").hex()


def send_debug(transport, text):
    message = Message()
    message.add_byte(cMSG_DEBUG)
    message.add_boolean(True)  # always_display
    message.add_string(text)
    message.add_string("")
    transport._send_message(message)


def send_disconnect(transport, text):
    message = Message()
    message.add_byte(cMSG_DISCONNECT)
    message.add_int(11)  # SSH_DISCONNECT_BY_APPLICATION
    message.add_string(text)
    message.add_string("")
    transport._send_message(message)
    # close() joins the transport's thread, which is the one running here.
    threading.Thread(target=transport.close, daemon=True).start()


class Server(paramiko.ServerInterface):
    def __init__(self, options, log, peer):
        self.options = options
        self.log = log
        self.peer = peer
        self.transport = None
        self.forwards = {}

    def _disconnect_if_asked(self):
        if not self.options.disconnect:
            return False
        self.log.write("disconnect", self.peer)
        send_disconnect(self.transport, self.options.disconnect)
        return True

    def get_banner(self):
        # Called right after the client asked for the login service, before its first attempt.
        if self.options.debug_message:
            send_debug(self.transport, self.options.debug_message)
        return (self.options.banner or None), "en-US"

    def get_allowed_auths(self, username):
        return self.options.auth

    def check_auth_none(self, username):
        self.log.write("auth none", "user=" + hex_of(username))
        if self._disconnect_if_asked():
            return paramiko.AUTH_FAILED
        return paramiko.AUTH_SUCCESSFUL if self.options.auth == "none" else paramiko.AUTH_FAILED

    def check_auth_password(self, username, password):
        self.log.write("auth password", "user=" + hex_of(username), "password=" + hex_of(password))
        return paramiko.AUTH_FAILED

    def check_auth_publickey(self, username, key):
        fingerprint = base64.b64encode(hashlib.sha256(key.asbytes()).digest()).decode().rstrip("=")
        self.log.write("auth publickey", "user=" + hex_of(username), "key=SHA256:" + fingerprint)
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        self.log.write("auth keyboard-interactive", "user=" + hex_of(username))
        query = paramiko.InteractiveQuery("", self.options.kbd_instruction)
        query.add_prompt(self.options.kbd_prompt, False)
        return query

    def check_auth_interactive_response(self, responses):
        self.log.write("auth keyboard-interactive-response",
                       "responses=" + ",".join(hex_of(r) for r in responses))
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "direct-tcpip" and self.options.auth == "none":
            return paramiko.OPEN_SUCCEEDED
        self.log.write("channel refused", kind)
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_direct_tcpip_request(self, chanid, origin, destination):
        host, port = destination
        if self.options.auth != "none" or not host.startswith(ALLOWED_PREFIXES):
            return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED
        try:
            self.forwards[chanid] = socket.create_connection((host, port), timeout=5)
        except OSError:
            return paramiko.OPEN_FAILED_CONNECT_FAILED
        self.log.write("forward", f"{host}:{port}")
        return paramiko.OPEN_SUCCEEDED


def relay(channel, sock):
    try:
        while True:
            readable, _, _ = select.select([channel, sock], [], [], 60)
            if not readable:
                break
            if channel in readable:
                data = channel.recv(65536)
                if not data:
                    break
                sock.sendall(data)
            if sock in readable:
                data = sock.recv(65536)
                if not data:
                    break
                channel.sendall(data)
    except OSError:
        pass
    finally:
        sock.close()
        channel.close()


def serve(connection, peer, options, host_key, log):
    transport = paramiko.Transport(connection)
    transport.local_version = options.version
    transport.add_server_key(host_key)
    server = Server(options, log, peer)
    server.transport = transport
    log.write("connection", peer)
    try:
        transport.start_server(server=server)
    except (paramiko.SSHException, EOFError, OSError) as error:
        log.write("ended", peer, type(error).__name__)
        return
    while transport.is_active():
        channel = transport.accept(1)
        if channel is None:
            continue
        sock = server.forwards.pop(channel.get_id(), None)
        if sock is None:
            channel.close()
            continue
        threading.Thread(target=relay, args=(channel, sock), daemon=True).start()
    log.write("ended", peer)


def load_host_key(path):
    if not path:
        return paramiko.ECDSAKey.generate(bits=256)
    for kind in (paramiko.Ed25519Key, paramiko.ECDSAKey, paramiko.RSAKey):
        try:
            return kind.from_private_key_file(path)
        except (paramiko.SSHException, ValueError):
            continue
    sys.exit(f"hostile_ssh: cannot read the host key {path}")


def main():
    options = parse_args()
    host, _, port = options.listen.rpartition(":")
    host_key = load_host_key(options.host_key)
    log = Log(options.log)
    listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host.strip("[]"), int(port)))
    listener.listen(16)
    fingerprint = base64.b64encode(hashlib.sha256(host_key.asbytes()).digest()).decode()
    # Written whole under another name and renamed: a reader never sees half of it.
    with open(options.ready + ".part", "w", encoding="ascii") as ready:
        ready.write("SHA256:" + fingerprint.rstrip("=") + "\n")
    os.replace(options.ready + ".part", options.ready)
    while True:
        connection, address = listener.accept()
        peer = f"{address[0]}:{address[1]}"
        threading.Thread(target=serve, args=(connection, peer, options, host_key, log),
                         daemon=True).start()


if __name__ == "__main__":
    main()
