"""The cost of the private copy that a signed archive is read from when
others may write its download folder, beside the same run where they may not
(the archive is hashed through its descriptor) and the run without
signatures.

Two loads, each a fresh temporary installation per round (tests/e2e's
kvinstall), the three ways taken in turn, A B C A B C ...:

- templates.zip holding the 400 MB entry of bench/archive (118 MB packed),
  already in the download folder: kvupdate /No_Inet /Silent /UpdTempl. Beside
  it, the floors of the copy on the same file system: `cat` of the archive
  into the data folder (one read and one write) and `b2sum` (one read and the
  same BLAKE2b-512 hash).
- the whole run of the demo's update server (three modules, three packages)
  from pyftpdlib on 127.0.0.1, every archive signed: kvupdate /Silent
  /UpdTempl /UpdDB /UpdSys, download and installation.

Prints the median and best wall time of each.
  /usr/bin/python3 bench/signature/bench_private_copy.py [--rounds N] [--bin-dir DIR]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
sys.path.insert(0, os.path.join(SOURCE, "bench", "archive"))

import benchlib  # noqa: E402
import kvinstall  # noqa: E402
import samples  # noqa: E402  (put on the path by kvinstall)
import unzip_bench  # noqa: E402

PASSWORD = kvinstall.PASSWORD  # require_signatures writes the ini with it
PRIVATE_COPY_NOTE = "установка из личной копии"
# name, whether archives are signed, the download folder's mode
WAYS = [
    ("unsigned (no keys)", False, 0o755),
    ("signed, own folder: hashed through its descriptor", True, 0o755),
    ("signed, folder others write: private copy", True, 0o777),
]


def run_log(installation):
    (run_folder,) = installation.run_folders()
    with open(os.path.join(installation.data, "backup", run_folder, "kvupdate.log"),
              encoding="utf-8") as stream:
        return stream.read()


def timed(installation, signed, args, answers=()):
    start = time.perf_counter()
    result = installation.run(*args, answers=answers)
    seconds = time.perf_counter() - start
    if result.status != 0:
        sys.exit("kvupdate ended with status %d:\n%s" % (result.status, result.describe()))
    copied = PRIVATE_COPY_NOTE in run_log(installation)
    return seconds, copied


def prepare(installation, key, signed, mode):
    if signed:
        installation.require_signatures(key)
    downloads = installation.downloads()
    os.makedirs(downloads)
    os.chmod(downloads, mode)
    return downloads


def big_round(bin_dir, master, key, signed, mode):
    kvinstall.BIN_DIR = bin_dir
    installation = kvinstall.Installation(modules=True, program_dir=bin_dir)
    try:
        downloads = prepare(installation, key, signed, mode)
        # A link, not a copy: the archive's bytes stay in the page cache
        # between rounds, as they are right after a download.
        os.link(master, os.path.join(downloads, "templates.zip"))
        if signed:
            shutil.copy(master + ".minisig", downloads)
        return timed(installation, signed, ["/No_Inet", "/Silent", "/UpdTempl"])
    finally:
        installation.cleanup()


def whole_round(bin_dir, port, key, signed, mode):
    kvinstall.BIN_DIR = bin_dir
    installation = kvinstall.Installation(server_address="127.0.0.1:%d" % port, modules=False,
                                          program_dir=bin_dir)
    try:
        samples.build_demo_installation(installation.program, installation.data,
                                        installation.system)
        prepare(installation, key, signed, mode)
        return timed(installation, signed, ["/Silent", "/UpdTempl", "/UpdDB", "/UpdSys"],
                     answers=["да"] * 4)
    finally:
        installation.cleanup()


def timed_command(command, output=None):
    start = time.perf_counter()
    with open(output or os.devnull, "wb") as stream:
        subprocess.run(command, check=True, stdout=stream)
    return time.perf_counter() - start


def report(title, times, copies):
    print(title)
    base = statistics.median(times[WAYS[1][0]])
    for name, _, _ in WAYS:
        median = statistics.median(times[name])
        print("  %-52s median %.3f s  best %.3f s  (%+.3f s against the own folder)%s"
              % (name, median, min(times[name]), median - base,
                 "  [private copy]" if all(copies[name]) else ""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build-bench"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default="/tmp/kv-unzip-bench",
                        help="where bench/archive keeps big.zip (built here when missing)")
    parser.add_argument("--bin-dir", help="run these kvupdate and vbuzip10.dll instead of building")
    options = parser.parse_args()

    bin_dir = options.bin_dir or benchlib.build_release(
        options.build_dir, ["kvupdate", "kv_unzip_library"])
    os.makedirs(options.work, exist_ok=True)
    big = os.path.join(options.work, "big.zip")
    if not os.path.exists(big):
        unzip_bench.build_big(big)

    with tempfile.TemporaryDirectory(prefix="kvbench-copy-") as work:
        key = kvinstall.SigningKey(work)
        master = os.path.join(work, "templates.zip")
        shutil.copy(big, master)
        key.sign(master)

        times = {name: [] for name, _, _ in WAYS}
        copies = {name: [] for name, _, _ in WAYS}
        floors = {"cat into the data folder (one read, one write)": [], "b2sum (one read, hash)": []}
        for _ in range(options.rounds):
            for name, signed, mode in WAYS:
                seconds, copied = big_round(bin_dir, master, key, signed, mode)
                times[name].append(seconds)
                copies[name].append(copied)
            target = os.path.join(work, "copy")
            floors["cat into the data folder (one read, one write)"].append(
                timed_command(["cat", master], target))
            os.remove(target)
            floors["b2sum (one read, hash)"].append(timed_command(["b2sum", master]))
        size = os.path.getsize(master)
        report("templates.zip: one 400 MB entry, %.0f MB packed, %d rounds" % (size / 1e6,
                                                                              options.rounds),
               times, copies)
        for name, values in floors.items():
            print("  %-52s median %.3f s  best %.3f s" % (name, statistics.median(values),
                                                          min(values)))

        root = os.path.join(work, "server")
        samples.build_demo_server(root)
        for folder, _, files in os.walk(root):
            for file_name in files:
                key.sign(os.path.join(folder, file_name))
        server, port = benchlib.start_ftp_server(root, PASSWORD)
        try:
            times = {name: [] for name, _, _ in WAYS}
            copies = {name: [] for name, _, _ in WAYS}
            for _ in range(options.rounds):
                for name, signed, mode in WAYS:
                    seconds, copied = whole_round(bin_dir, port, key, signed, mode)
                    times[name].append(seconds)
                    copies[name].append(copied)
        finally:
            server.terminate()
            server.wait()
        report("whole silent run of the demo server (3 modules, 3 packages), %d rounds"
               % options.rounds, times, copies)


if __name__ == "__main__":
    main()
