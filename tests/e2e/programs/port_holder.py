"""Takes the tunnel's local port away from the program under test, in one of four ways.

Usage: port_holder.py hold PORT        binds and listens at once, prints "listening", then idles
       port_holder.py seize PORT       prints "waiting" while the port is in use, binds and listens
                                       the moment it is free (the program that held it has ended),
                                       prints "listening", then accepts and closes every connection
       port_holder.py steal PORT       waits for an established connection to port 22 (plink
                                       logging in), then takes the port, prints "stolen", and
                                       answers every request with a page of its own
       port_holder.py steal-next PORT  prints "waiting" once the port is listened on; after that
                                       listener has gone, waits for a new established connection
                                       to port 22 (the next plink logging in), then as steal
"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from polling import wait_until  # noqa: E402

# How long a holder lives at most: longer than any scenario, short enough to end a forgotten one.
HOLD_SECONDS = 600


def listen(port):
    s = socket.socket()
    # The earlier tunnels leave connections to this port in TIME_WAIT.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    return s


def seize(port):
    held = []

    def taken():
        try:
            held.append(listen(port))
        except OSError:
            # Still someone else's listener: SO_REUSEADDR lets only TIME_WAIT go.
            return False
        return True

    if not taken():
        # The test may now end the port's holder.
        print("waiting", flush=True)
        # Before the program under test can start anything new there: poll fast.
        if not wait_until(taken, timeout=HOLD_SECONDS, interval=0.002):
            return
    print("listening", flush=True)
    while True:
        c, _ = held[0].accept()
        c.close()


def tcp_rows():
    with open("/proc/net/tcp") as table:
        return [line.split() for line in table.readlines()[1:]]


def ssh_login_under_way():
    return any(row[2].endswith(":0016") and row[3] == "01" for row in tcp_rows())


# The client ends of established connections to port 22, by their local address.
def ssh_clients():
    return {row[1] for row in tcp_rows() if row[2].endswith(":0016") and row[3] == "01"}


def listened(port):
    return any(row[1] == f"0100007F:{port:04X}" and row[3] == "0A" for row in tcp_rows())


def steal_next(port):
    wait_until(lambda: listened(port), timeout=HOLD_SECONDS)
    print("waiting", flush=True)
    wait_until(lambda: not listened(port), timeout=HOLD_SECONDS, interval=0.002)
    # Connections left from the listener's time are not the next plink's.
    earlier = ssh_clients()
    wait_until(lambda: ssh_clients() - earlier, timeout=120, interval=0.002)
    serve_own_page(listen(port))


def serve_own_page(s):
    print("stolen", flush=True)
    while True:
        c, _ = s.accept()
        c.recv(1024)
        c.sendall(b"HTTP/1.0 200 OK\r\n\r\nstolen login page")
        c.close()


def main(mode, port):
    port = int(port)
    if mode == "hold":
        s = listen(port)
        print("listening", flush=True)
        time.sleep(HOLD_SECONDS)
        return
    if mode == "seize":
        seize(port)
        return
    if mode == "steal-next":
        steal_next(port)
        return
    # The port must be taken within a few milliseconds of the login starting: poll fast.
    wait_until(ssh_login_under_way, timeout=120, interval=0.002)
    serve_own_page(listen(port))


if __name__ == "__main__":
    main(*sys.argv[1:])
