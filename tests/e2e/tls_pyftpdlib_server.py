#!/usr/bin/python3
"""pyftpdlib's TLS handler as an update server, for the case of a server whose
control connection speaks TLS but whose data connections fail under it (this
machine's OpenSSL and pyftpdlib 1.5.7 do not agree on them).

Same interface as demo/ftp_server.py: --root, --lifetime, the password on the
first line of standard input, "port N" on standard output. --cert names a PEM
file holding the certificate and its key, made by the caller.
"""

import argparse
import os
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--lifetime", type=float, default=300.0)
    options = parser.parse_args(argv)
    password = sys.stdin.readline().rstrip("\n")

    authorizer = DummyAuthorizer()
    authorizer.add_user("updates", password, options.root, perm="elr")

    class Handler(TLS_FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.certfile = options.cert
    Handler.tls_control_required = True
    Handler.tls_data_required = True
    Handler.auth_failed_timeout = 0.1
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(f"port {server.socket.getsockname()[1]}", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all())
    deadline = time.monotonic() + options.lifetime
    while time.monotonic() < deadline and server.socket is not None:
        server.serve_forever(timeout=0.5, blocking=False)
        time.sleep(0.01)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
