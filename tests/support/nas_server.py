"""A NAS's web server for the end-to-end tests: serves a folder over http, or https with a given
certificate.

Usage: nas_server.py ADDRESS PORT ROOT [CERT KEY]   (an empty CERT means http)
"""

import functools
import http.server
import ssl
import sys


def main(address, port, root, cert="", key=""):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
    server = http.server.ThreadingHTTPServer((address, int(port)), handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main(*sys.argv[1:])
