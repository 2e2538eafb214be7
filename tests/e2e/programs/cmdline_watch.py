"""Watches a network namespace's processes until one's command line holds a secret; prints its pid.

Usage: WATCHED_TEXT=secret cmdline_watch.py NETNS_LINK
The secret comes through the environment: on the watcher's own command line it would find itself.
Runs until it finds one or is ended.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from polling import wait_until  # noqa: E402


def holder_of(secret, netns):
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/ns/net") != netns:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if secret in f.read():
                    return pid
        except OSError:
            pass
    return None


def main(netns):
    secret = os.environ.pop("WATCHED_TEXT").encode()
    print(wait_until(lambda: holder_of(secret, netns), timeout=None, interval=0.02), flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
