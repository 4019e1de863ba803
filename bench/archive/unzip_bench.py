"""Times listing and extraction of three archives through cUnzip (the
unzip_bench driver with the real unzip library), bsdtar and Python's zipfile,
and prints the times, the ratios to bsdtar and the peak memory of each run.

Run through run.sh, which builds the driver."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time
import zipfile

MIB = 1 << 20

# The archives: name, description, builder, goals (operation -> largest ratio
# of cUnzip's time to bsdtar's).
BIG_SIZE = 400 * 1000 * 1000
MANY_FILES = 20000
TINY_FILES = 100000
TINY_FOLDERS = 1000


def log_pool(rng, size):
    """Log-like text lines, as a service writes them."""
    levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
    words = ("request handled order kitchen menu recipe cost portion invoice supplier "
             "warehouse stock dish batch price tax cash register shift report").split()
    out = []
    total = 0
    while total < size:
        line = "2024-%02d-%02d %02d:%02d:%02d.%03d %-5s [worker-%d] %s %s id=%d took=%dms\n" % (
            rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59),
            rng.randint(0, 59), rng.randint(0, 999), rng.choice(levels), rng.randint(1, 32),
            " ".join(rng.choice(words) for _ in range(rng.randint(3, 9))),
            rng.choice(words), rng.randint(1, 10 ** 7), rng.randint(0, 5000))
        out.append(line)
        total += len(line)
    return "".join(out).encode()[:size]


def build_big(path):
    rng = random.Random(400)
    pool = log_pool(rng, 16 * MIB)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        info = zipfile.ZipInfo("logs/service.log", (2024, 5, 1, 12, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED  # at zlib's default level, 6
        with z.open(info, "w") as out:
            written = 0
            while written < BIG_SIZE:
                size = min(MIB, BIG_SIZE - written)
                if rng.random() < 0.08:
                    piece = rng.randbytes(size)  # some incompressible blocks
                else:
                    start = rng.randrange(0, len(pool) - size)
                    piece = pool[start:start + size]
                out.write(piece)
                written += size


def build_many(path):
    rng = random.Random(20000)
    pool = log_pool(rng, 8 * MIB)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for i in range(MANY_FILES):
            size = rng.randint(1024, 20 * 1024)
            start = rng.randrange(0, len(pool) - size)
            info = zipfile.ZipInfo("docs%02d/file%05d.txt" % (i % 100, i), (2024, 5, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, pool[start:start + size], compresslevel=6)


def build_tiny(path):
    rng = random.Random(100000)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for folder in range(TINY_FOLDERS):
            z.writestr(zipfile.ZipInfo("t%03d/" % folder, (2024, 5, 1, 12, 0, 0)), b"")
        for i in range(TINY_FILES):
            info = zipfile.ZipInfo("t%03d/n%06d.cfg" % (i % TINY_FOLDERS, i),
                                   (2024, 5, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, ("key%d=%d\n" % (i, rng.randint(0, 10 ** 6))).encode(),
                       compresslevel=6)


BIG_PEAK_GOAL_MIB = 32

ARCHIVES = [
    ("big.zip", "one 400 MB entry", build_big, {"extract": 1.0}),
    ("many.zip", "20,000 files of 1-20 KiB", build_many, {"extract": 0.75}),
    ("tiny.zip", "100,000 tiny files", build_tiny, {"list": 0.5}),
]


def run_with_rusage(command):
    """Runs a command; gives (wall seconds, peak RSS in MiB, exit code)."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss / 1024.0, code


PYTHON_LIST = "import sys, zipfile; len(zipfile.ZipFile(sys.argv[1]).infolist())"
PYTHON_EXTRACT = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"


def commands(tool, operation, archive, target, driver):
    if tool == "cUnzip":
        return [driver, operation, archive] + ([target] if operation == "extract" else [])
    if tool == "bsdtar":
        return ["bsdtar", "-tf", archive] if operation == "list" else \
            ["bsdtar", "-xf", archive, "-C", target]
    if tool == "zipfile":
        return ["/usr/bin/python3", "-c", PYTHON_LIST, archive] if operation == "list" else \
            ["/usr/bin/python3", "-c", PYTHON_EXTRACT, archive, target]
    raise ValueError(tool)


def measure(tool, operation, archive, work, driver, runs):
    best_wall, peak = None, 0.0
    for _ in range(runs):
        target = os.path.join(work, "target")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        subprocess.run(["sync"], check=False)
        wall, rss, code = run_with_rusage(commands(tool, operation, archive, target, driver))
        if code != 0:
            raise SystemExit("%s %s %s failed with %d" % (tool, operation, archive, code))
        best_wall = wall if best_wall is None else min(best_wall, wall)
        peak = max(peak, rss)
    shutil.rmtree(os.path.join(work, "target"), ignore_errors=True)
    return best_wall, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    for name, description, build, _ in ARCHIVES:
        path = os.path.join(args.work, name)
        if not os.path.exists(path):
            print("building %s (%s) ..." % (name, description), flush=True)
            build(path + ".part")
            os.rename(path + ".part", path)

    print("best of %d runs; wall time of the whole process; peak RSS" % args.runs)
    header = "%-10s %-8s %9s %9s %9s %8s %6s  %s" % (
        "archive", "op", "cUnzip s", "bsdtar s", "zipfile s", "ratio", "goal", "peak MiB (cUnzip/bsdtar/zipfile)")
    print(header)
    print("-" * len(header))
    missed = []
    for name, _, _, goals in ARCHIVES:
        archive = os.path.join(args.work, name)
        for operation in ("list", "extract"):
            results = {tool: measure(tool, operation, archive, args.work, args.driver, args.runs)
                       for tool in ("cUnzip", "bsdtar", "zipfile")}
            ratio = results["cUnzip"][0] / results["bsdtar"][0]
            goal = goals.get(operation)
            mark = ""
            if goal is not None and ratio > goal:
                mark = " MISSED"
                missed.append("%s %s ratio" % (name, operation))
            if name == "big.zip" and operation == "extract" and \
                    results["cUnzip"][1] >= BIG_PEAK_GOAL_MIB:
                mark += " MISSED (memory)"
                missed.append("%s %s peak memory" % (name, operation))
            print("%-10s %-8s %9.3f %9.3f %9.3f %8.2f %6s  %.1f / %.1f / %.1f%s" % (
                name, operation, results["cUnzip"][0], results["bsdtar"][0],
                results["zipfile"][0], ratio, "%.2f" % goal if goal else "-",
                results["cUnzip"][1], results["bsdtar"][1], results["zipfile"][1], mark),
                flush=True)
    print("goals missed: " + (", ".join(missed) if missed else "none"))


if __name__ == "__main__":
    sys.exit(main())
