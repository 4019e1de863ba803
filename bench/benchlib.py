"""What the benchmarks share: a release build of some of the project's
targets, and the test FTP server on 127.0.0.1."""

import os
import subprocess
import sys

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FTP_SERVER = os.path.join(SOURCE, "tests", "servers", "ftp_server.py")


def build_release(build_dir, targets, options=()):
    """Builds the targets for release, without the tests; gives the folder
    of the binaries."""
    subprocess.run(["cmake", "-S", SOURCE, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DKV_BUILD_TESTS=OFF", *options],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", *targets],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bin")


def start_ftp_server(root, password, arguments=()):
    """pyftpdlib serving the folder with the account "updates"; gives the
    process and its port."""
    server = subprocess.Popen(["/usr/bin/python3", FTP_SERVER, "pyftpdlib", root, *arguments],
                              env=dict(os.environ, KV_FTP_PASSWORD=password),
                              stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("PORT "):
        server.kill()
        sys.exit("the FTP server did not start")
    return server, int(line.split()[1])
