"""Times listing and extraction of three archives through cUnzip (the
unzip_bench driver with the real unzip library), bsdtar and Python's zipfile,
taken in turn, and prints the median times, the ratios to bsdtar pair by pair
and the peak memory of each tool.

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
FLAT_PEAK_GOAL_MIB = 64

# Rows: archive, operation, layout, target state, processors, goal (largest
# ratio of cUnzip's median time to bsdtar's). "flat" is how every installer
# extracts (no folders, every file straight into the target), beside bsdtar
# writing the same layout with --strip-components 1; "full" is a target that
# already holds the files, as when the updater extracts over an installation.
ROWS = [
    ("big.zip", "list", "tree", "empty", None, None),
    ("big.zip", "extract", "tree", "empty", None, 0.8),
    ("many.zip", "list", "tree", "empty", None, None),
    ("many.zip", "extract", "tree", "empty", None, 0.35),
    ("many.zip", "extract", "flat", "empty", None, 0.5),
    ("many.zip", "extract", "flat", "full", None, 0.5),
    ("many.zip", "extract", "flat", "empty", "0,1", 0.8),
    ("many.zip", "extract", "flat", "full", "0,1", 0.8),
    ("tiny.zip", "list", "tree", "empty", None, 0.25),
    ("tiny.zip", "extract", "tree", "empty", None, None),
]

ARCHIVES = [
    ("big.zip", "one 400 MB entry", build_big),
    ("many.zip", "20,000 files of 1-20 KiB in 100 folders", build_many),
    ("tiny.zip", "100,000 tiny files", build_tiny),
]


def run_with_rusage(command, scratch):
    """Runs a command; gives (wall seconds, peak RSS in MiB, exit code).

    The peak comes from GNU time, which starts the command from its own small
    process: a child forked from this script would count this script's memory
    as its own up to the exec."""
    report = os.path.join(scratch, "rusage.txt")
    start = time.perf_counter()
    completed = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report] + command,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    with open(report) as lines:
        peak_kib = int(lines.read().split()[-1])
    return wall, peak_kib / 1024.0, completed.returncode


PYTHON_LIST = "import sys, zipfile; len(zipfile.ZipFile(sys.argv[1]).infolist())"
PYTHON_EXTRACT = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"


def commands(tool, operation, layout, archive, target, driver):
    if tool == "cUnzip":
        if operation == "list":
            return [driver, "list", archive]
        return [driver, "extract-flat" if layout == "flat" else "extract", archive, target]
    if tool == "bsdtar":
        if operation == "list":
            return ["bsdtar", "-tf", archive]
        strip = ["--strip-components", "1"] if layout == "flat" else []
        return ["bsdtar", "-xf", archive, "-C", target] + strip
    if tool == "zipfile":
        return ["/usr/bin/python3", "-c", PYTHON_LIST, archive] if operation == "list" else \
            ["/usr/bin/python3", "-c", PYTHON_EXTRACT, archive, target]
    raise ValueError(tool)


def tree_listing(folder):
    """Every file below the folder with its size, relative names sorted."""
    found = []
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            found.append((os.path.relpath(path, folder), os.path.getsize(path)))
    return sorted(found)


def prepare(target, state, archive, layout):
    """An empty target, or one that already holds what the row extracts
    (kept from the previous run, made by bsdtar the first time)."""
    if state == "empty":
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
    elif not os.path.isdir(target):
        os.makedirs(target)
        strip = ["--strip-components", "1"] if layout == "flat" else []
        subprocess.run(["bsdtar", "-xf", archive, "-C", target] + strip, check=True)
    subprocess.run(["sync"], check=False)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def measure_row(row, work, driver, runs):
    """Runs the tools in turn (A B C A B C ...); gives per tool the list of
    wall times and the peak memory, and the ratio cUnzip / bsdtar pair by pair."""
    name, operation, layout, state, cpus, _ = row
    archive = os.path.join(work, name)
    tools = ["cUnzip", "bsdtar"] + (["zipfile"] if layout == "tree" else [])
    walls = {tool: [] for tool in tools}
    peaks = {tool: 0.0 for tool in tools}
    targets = {tool: os.path.join(work, "target-" + tool) for tool in tools}
    for target in targets.values():
        shutil.rmtree(target, ignore_errors=True)
    for _ in range(runs):
        for tool in tools:
            command = commands(tool, operation, layout, archive, targets[tool], driver)
            if cpus:
                command = ["taskset", "-c", cpus] + command
            if operation == "extract":
                prepare(targets[tool], state, archive, layout)
            else:
                # Nothing of the rows before (their writes, the removal of
                # their targets) still under way in the kernel.
                subprocess.run(["sync"], check=False)
            wall, rss, code = run_with_rusage(command, work)
            if code != 0:
                raise SystemExit("%s failed with %d: %s" % (tool, code, " ".join(command)))
            walls[tool].append(wall)
            peaks[tool] = max(peaks[tool], rss)
    if operation == "extract" and tree_listing(targets["cUnzip"]) != tree_listing(targets["bsdtar"]):
        raise SystemExit("cUnzip and bsdtar wrote different files: %s" % " ".join(map(str, row)))
    for target in targets.values():
        shutil.rmtree(target, ignore_errors=True)
    ratios = [a / b for a, b in zip(walls["cUnzip"], walls["bsdtar"])]
    return walls, peaks, ratios


def row_label(row):
    name, operation, layout, state, cpus, _ = row
    if operation == "list":
        return "%s list" % name
    return "%s extract %s, %s target%s" % (name, layout, state,
                                          ", cores " + cpus if cpus else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="",
                        help="run only the rows whose label contains this text")
    parser.add_argument("--skip", default="",
                        help="leave out the rows whose label contains this text")
    parser.add_argument("--archives", default="",
                        help="folder to take the archives from (copied into --work when missing)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    rows = [row for row in ROWS if args.only in row_label(row)
            and not (args.skip and args.skip in row_label(row))]
    if args.archives:
        for name, _, _ in ARCHIVES:
            source = os.path.join(args.archives, name)
            if any(row[0] == name for row in rows) and os.path.exists(source) \
                    and not os.path.exists(os.path.join(args.work, name)):
                shutil.copyfile(source, os.path.join(args.work, name))

    for name, description, build in ARCHIVES:
        path = os.path.join(args.work, name)
        if any(row[0] == name for row in rows) and not os.path.exists(path):
            print("building %s (%s) ..." % (name, description), flush=True)
            build(path + ".part")
            os.rename(path + ".part", path)

    print("%d runs of each tool, taken in turn; median wall time of the whole process; "
          "ratio cUnzip / bsdtar pair by pair (median, then each pair); peak RSS" % args.runs)
    missed = []
    for row in rows:
        walls, peaks, ratios = measure_row(row, args.work, args.driver, args.runs)
        goal = row[5]
        ratio = median(ratios)
        marks = []
        if goal is not None and ratio > goal:
            marks.append("MISSED")
            missed.append(row_label(row) + " ratio")
        if row[0] == "big.zip" and row[1] == "extract" and peaks["cUnzip"] >= BIG_PEAK_GOAL_MIB:
            marks.append("MISSED (memory)")
            missed.append(row_label(row) + " peak memory")
        if row[2] == "flat" and peaks["cUnzip"] >= FLAT_PEAK_GOAL_MIB:
            marks.append("MISSED (memory)")
            missed.append(row_label(row) + " peak memory")
        times = "  ".join("%s %.3f s" % (tool, median(values)) for tool, values in walls.items())
        memory = " / ".join("%.1f" % peaks[tool] for tool in walls)
        print("%s\n    %s\n    ratio %.2f (goal %s; pairs %s)\n    peak MiB %s %s" % (
            row_label(row), times, ratio, "%.2f" % goal if goal else "-",
            " ".join("%.2f" % r for r in ratios), memory, " ".join(marks)), flush=True)
    print("goals missed: " + (", ".join(missed) if missed else "none"))


if __name__ == "__main__":
    sys.exit(main())
