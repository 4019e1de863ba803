#!/usr/bin/python3
"""The demo's update server with its downloads throttled to --rate bytes a
second, so that a test can interrupt a download half-way. Same arguments,
password on standard input and "port N" line as update_server.py."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import update_server  # noqa: E402
from pyftpdlib.handlers import ThrottledDTPHandler  # noqa: E402


def main(argv):
    rate = 64 * 1024
    if "--rate" in argv:
        at = argv.index("--rate")
        rate = int(argv[at + 1])
        argv = argv[:at] + argv[at + 2:]
    make_server = update_server.make_server

    def make_throttled_server(root, password, port):
        server = make_server(root, password, port)

        class SlowDTPHandler(ThrottledDTPHandler):
            write_limit = rate

        server.handler.dtp_handler = SlowDTPHandler
        return server

    update_server.make_server = make_throttled_server
    return update_server.main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
