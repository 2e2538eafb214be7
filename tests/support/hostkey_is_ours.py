"""Exits 0 when PuTTY's stored ed25519 host key ("0x<x>,0x<y>") is the key in an OpenSSH .pub file.

Usage: hostkey_is_ours.py PUBKEY_FILE STORED_VALUE
"""

import base64
import struct
import sys


def main(pubkey_file, stored):
    blob = base64.b64decode(open(pubkey_file).read().split()[1])
    (n,) = struct.unpack(">I", blob[:4])
    key = blob[4 + n + 4 : 4 + n + 4 + 32]
    y = int.from_bytes(key, "little") & ((1 << 255) - 1)
    try:
        x_text, y_text = stored.split(",")
        return int(y_text, 16) == y and int(x_text, 16) & 1 == key[31] >> 7
    except ValueError:
        return False


if __name__ == "__main__":
    sys.exit(0 if main(sys.argv[1], sys.argv[2]) else 1)
