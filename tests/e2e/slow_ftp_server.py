#!/usr/bin/python3
"""The demo's update server with its downloads throttled to --rate bytes a
second, so that a test can interrupt a download half-way. Same arguments,
password on standard input and "port N" line as demo/ftp_server.py."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "demo"))

import ftp_server  # noqa: E402  (demo/ftp_server.py)
from pyftpdlib.handlers import ThrottledDTPHandler  # noqa: E402


def main(argv):
    rate = 64 * 1024
    if "--rate" in argv:
        at = argv.index("--rate")
        rate = int(argv[at + 1])
        argv = argv[:at] + argv[at + 2:]
    make_server = ftp_server.make_server

    def make_throttled_server(root, password, port):
        server = make_server(root, password, port)

        class SlowDTPHandler(ThrottledDTPHandler):
            write_limit = rate

        server.handler.dtp_handler = SlowDTPHandler
        return server

    ftp_server.make_server = make_throttled_server
    return ftp_server.main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
