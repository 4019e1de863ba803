#!/usr/bin/python3
"""Downloads a 200 MB file from a local pyftpdlib server, through
DownloadPackage (the driver kv_bench_download) and through the curl command
line, both in active mode, and prints the ratio of their times and the peak
memory of each.

    /usr/bin/python3 bench/download/bench_download.py [--build-dir DIR] [--rounds N] [--megabytes N]

Builds the driver itself (a Release build with KV_BUILD_BENCH=ON in
build-bench/ unless --build-dir is given). Run it with /usr/bin/python3, which
sees Debian's pyftpdlib.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PASSWORD = "bench"

sys.path.insert(0, os.path.join(SOURCE, "bench"))
import benchlib  # noqa: E402


def timed(argv, env=None, stdin_text=None):
    """Runs argv; gives (seconds, peak resident KiB). Secrets go through stdin."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, text=True)
    if stdin_text:
        process.stdin.write(stdin_text)
    process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("%s failed with status %d" % (argv[0], process.returncode))
    return seconds, usage.ru_maxrss


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build-bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--megabytes", type=int, default=200)
    options = parser.parse_args()

    driver = os.path.join(benchlib.build_release(options.build_dir, ["kv_bench_download"],
                                                      ["-DKV_BUILD_BENCH=ON"]),
                          "kv_bench_download")
    with tempfile.TemporaryDirectory(prefix="kvbench-") as work:
        root = os.path.join(work, "server")
        os.makedirs(os.path.join(root, "main"))
        source = os.path.join(root, "main", "big.zip")
        with open(source, "wb") as stream:
            for _ in range(options.megabytes):
                stream.write(os.urandom(1 << 20))
        data = os.path.join(work, "data")
        os.makedirs(data)
        curl_output = os.path.join(work, "curl.zip")
        server, port = benchlib.start_ftp_server(root, PASSWORD)
        try:
            ours, theirs = [], []
            for _ in range(options.rounds):
                ours.append(timed([driver, "127.0.0.1:%d" % port, data, "main", "big.zip"],
                                  env=dict(os.environ, KV_BENCH_PASSWORD=PASSWORD)))
                theirs.append(timed(
                    ["curl", "--silent", "--show-error", "--ftp-port", "-", "--config", "-",
                     "--output", curl_output, "ftp://127.0.0.1:%d/main/big.zip" % port],
                    stdin_text='user = "updates:%s"\n' % PASSWORD))
        finally:
            server.terminate()
            server.wait()
        expected = digest(source)
        if digest(os.path.join(data, "updates", "big.zip")) != expected or \
                digest(curl_output) != expected:
            sys.exit("a download differs from the server's file")

    our_time = min(seconds for seconds, _ in ours)
    curl_time = min(seconds for seconds, _ in theirs)
    print("file: %d MB, best of %d rounds, pyftpdlib on 127.0.0.1, active mode"
          % (options.megabytes, options.rounds))
    print("DownloadPackage: %.3f s (%.0f MB/s), peak memory %.1f MiB"
          % (our_time, options.megabytes / our_time, max(kib for _, kib in ours) / 1024))
    print("curl:            %.3f s (%.0f MB/s), peak memory %.1f MiB"
          % (curl_time, options.megabytes / curl_time, max(kib for _, kib in theirs) / 1024))
    print("time ratio DownloadPackage / curl: %.2f" % (our_time / curl_time))


if __name__ == "__main__":
    main()
