#!/usr/bin/python3
"""A whole silent run of kvupdate (three modules, three packages) against a
pyftpdlib server whose every reply is late, beside the curl command line
fetching the same folder listings and files over one connection.

    /usr/bin/python3 bench/download/bench_run.py [--build-dir DIR] [--rounds N] [--delay SECONDS]

The run takes the real binary in a temporary installation (tests/e2e), laid
out as the demo's; what curl fetches is read from the server's log of the
commands of one run, so both sides make the same requests. Builds the
binaries itself (a Release build in build-bench/ unless --build-dir is given).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "bench"))

import benchlib  # noqa: E402

import kvinstall  # noqa: E402
import samples  # noqa: E402  (put on the path by kvinstall)

PASSWORD = "bench"


def curl_requests(commands):
    """The listings and transfers in a server log of commands, in their
    order, with the folder each was made in."""
    arguments = []
    folder = []
    for line in commands.splitlines():
        verb, _, argument = line.partition(" ")
        if verb == "USER":  # a new login starts in the start folder
            folder = []
        elif verb == "CWD":
            steps = [step for step in argument.split("/") if step]
            folder = steps if argument.startswith("/") else folder + steps
        elif verb in ("MLSD", "LIST"):
            arguments.append(("list", verb, "/".join(folder)))
        elif verb == "RETR":
            arguments.append(("file", None, "/".join(folder + [argument])))
    return arguments


def curl_command(port, requests, output, netrc):
    """One curl process: --next keeps the connection for the next URL."""
    command = ["curl", "--silent", "--show-error"]
    for index, (kind, verb, path) in enumerate(requests):
        if index > 0:
            command.append("--next")
        command += ["--ftp-port", "-", "--netrc-file", netrc]
        url = "ftp://127.0.0.1:%d/%s" % (port, path + "/" if kind == "list" else path)
        if kind == "list":
            command += ["--request", verb, "--output", os.devnull, url]
        else:
            command += ["--output", os.path.join(output, "%d-%s" % (index, os.path.basename(path))),
                        url]
    return command


def timed_curl(command):
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build-bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--delay", type=float, default=0.05)
    parser.add_argument("--bin-dir", help="run these kvupdate and vbuzip10.dll instead of building")
    options = parser.parse_args()

    bin_dir = options.bin_dir or benchlib.build_release(
        options.build_dir, ["kvupdate", "kv_unzip_library"])
    with tempfile.TemporaryDirectory(prefix="kvbench-run-") as work:
        root = os.path.join(work, "server")
        samples.build_demo_server(root)
        log = os.path.join(work, "commands.log")
        output = os.path.join(work, "curl")
        os.makedirs(output)
        server, port = benchlib.start_ftp_server(
            root, PASSWORD, ["--log", log, "--reply-delay", str(options.delay)])
        try:
            ours = []
            commands = None
            for _ in range(options.rounds):
                open(log, "w").close()
                ours.append(timed_run_on(bin_dir, port))
                commands = commands or open(log, encoding="utf-8").read()
            logins = commands.count("\nPASS") + commands.startswith("PASS")
            requests = curl_requests(commands)
            netrc = os.path.join(work, "netrc")
            with open(netrc, "w", encoding="utf-8") as stream:
                stream.write("machine 127.0.0.1 login updates password %s\n" % PASSWORD)
            command = curl_command(port, requests, output, netrc)
            open(log, "w").close()
            theirs = [timed_curl(command) for _ in range(options.rounds)]
            curl_logins = open(log, encoding="utf-8").read().count("PASS")
        finally:
            server.terminate()
            server.wait()

    our_time, curl_time = min(ours), min(theirs)
    print("whole silent run, 3 modules and 3 packages, every reply %.0f ms late, best of %d"
          % (options.delay * 1000, options.rounds))
    print("requests: %d (%s)" % (len(requests), ", ".join(kind for kind, _, _ in requests)))
    print("kvupdate: %.3f s, %d login(s) per run" % (our_time, logins))
    print("curl:     %.3f s, %d login(s) in %d runs" % (curl_time, curl_logins, options.rounds))
    print("time ratio kvupdate / curl: %.2f" % (our_time / curl_time))


def timed_run_on(bin_dir, port):
    kvinstall.BIN_DIR = bin_dir
    installation = kvinstall.Installation(server_address="127.0.0.1:%d" % port, modules=False)
    try:
        installation.write_ini(installation.server_address, password=PASSWORD)
        samples.build_demo_installation(installation.program, installation.data,
                                        installation.system)
        start = time.perf_counter()
        result = installation.run("/Silent", "/UpdTempl", "/UpdDB", "/UpdSys",
                                  answers=["да"] * 4)
        seconds = time.perf_counter() - start
        if result.status != 0:
            sys.exit("kvupdate ended with status %d:\n%s" % (result.status, result.describe()))
        return seconds
    finally:
        installation.cleanup()


if __name__ == "__main__":
    main()
