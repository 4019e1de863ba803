#!/usr/bin/python3
"""The update server for the demo and the end-to-end tests.

Serves a folder over FTP on 127.0.0.1 to the one account the updater logs in
with, "updates". Its password is read from the first line of standard input,
never from the command line, where every user of the machine sees it. The
folder is laid out as the update server is: kv/, mirv/, tolk/ with the
modules' archives and main/ with templates.zip, base_db.zip and system.zip
(see demo/samples.py).

The chosen port is printed as the line "port N" on standard output and, with
--port-file, written to that file once the server listens. The server stops on
SIGTERM or SIGINT, and by itself after --lifetime seconds so that a forgotten
one never outlives its test.

Run it with /usr/bin/python3: that interpreter sees Debian's pyftpdlib.
"""

import argparse
import logging
import os
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

USER = "updates"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder served as the account's start folder")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    parser.add_argument("--port-file", help="file that receives the port once the server listens")
    parser.add_argument("--lifetime", type=float, default=600.0,
                        help="seconds after which the server stops by itself")
    parser.add_argument("--log", help="file for the server's log of commands")
    return parser.parse_args(argv)


def make_server(root, password, port):
    authorizer = DummyAuthorizer()
    # Listing and download only: the updater never writes to the server.
    authorizer.add_user(USER, password, root, perm="elr")

    class UpdateHandler(FTPHandler):
        pass

    UpdateHandler.authorizer = authorizer
    UpdateHandler.banner = "Update server ready."
    # A refused login answers at once instead of after pyftpdlib's 3 s pause.
    UpdateHandler.auth_failed_timeout = 0.1
    return FTPServer(("127.0.0.1", port), UpdateHandler)


def write_port_file(path, port):
    # Written under a temporary name and renamed, so a reader never sees half.
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii") as stream:
        stream.write(f"{port}\n")
    os.replace(temporary, path)


def main(argv):
    arguments = parse_arguments(argv)
    password = sys.stdin.readline().rstrip("\r\n")
    if not password:
        sys.exit("update_server.py: give the password of the account 'updates' on standard input")
    if arguments.log:
        logging.basicConfig(filename=arguments.log, level=logging.INFO)
    else:
        logging.basicConfig(level=logging.WARNING)

    server = make_server(os.path.abspath(arguments.root), password, arguments.port)
    port = server.socket.getsockname()[1]

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))

    print(f"port {port}", flush=True)
    if arguments.port_file:
        write_port_file(arguments.port_file, port)

    deadline = time.monotonic() + arguments.lifetime
    while not stopping and time.monotonic() < deadline:
        server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
    server.close_all()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
