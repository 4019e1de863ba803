"""Times a silent run with nothing to do: the real kvupdate, built for release,
in a temporary installation (the one the end-to-end tests use), started as
`kvupdate /No_Inet /Silent`, which checks the unzip library, reads the
settings, makes the run's backup folder and record, finds nothing to install
and ends. Prints the median wall time of the whole process over the runs and
its peak memory, against the goal.

    /usr/bin/python3 bench/startup/silent_run.py [--runs N] [--build-dir DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GOAL_SECONDS = 0.05

sys.path.insert(0, os.path.join(SOURCE, "bench"))
import benchlib  # noqa: E402


def run_once(command, env, cwd, report):
    """Runs the command to its end; gives (wall seconds, peak RSS in MiB, exit
    code, output). The peak comes from GNU time, which starts the command from
    its own small process, so that this script's memory is not counted."""
    start = time.perf_counter()
    completed = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report] + command,
                               env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wall = time.perf_counter() - start
    with open(report) as lines:
        peak_kib = int(lines.read().split()[-1])
    return (wall, peak_kib / 1024.0, completed.returncode,
            completed.stdout.decode("utf-8", "replace"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build-bench-startup"))
    args = parser.parse_args()
    os.environ["KV_BIN_DIR"] = benchlib.build_release(args.build_dir,
                                                      ["kvupdate", "kv_unzip_library"])
    sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
    import kvinstall  # noqa: E402  (reads KV_BIN_DIR when imported)

    installation = kvinstall.Installation()
    try:
        env = installation.environment()
        backup = os.path.join(installation.data, "backup")
        walls, peak = [], 0.0
        for _ in range(args.runs):
            # Each run finds the installation as the first run of a day does.
            shutil.rmtree(backup, ignore_errors=True)
            wall, rss, code, output = run_once(installation.command(["/No_Inet", "/Silent"]),
                                               env, installation.root,
                                               os.path.join(installation.root, "rusage.txt"))
            if code != 0:
                raise SystemExit("kvupdate /No_Inet /Silent ended with %d:\n%s" % (code, output))
            walls.append(wall)
            peak = max(peak, rss)
    finally:
        installation.cleanup()
    walls.sort()
    median = walls[len(walls) // 2]
    print("kvupdate /No_Inet /Silent, nothing to do: median %.4f s (min %.4f, max %.4f) over %d "
          "runs, peak %.1f MiB; goal < %.2f s%s" % (
              median, walls[0], walls[-1], len(walls), peak, GOAL_SECONDS,
              "" if median < GOAL_SECONDS else " MISSED"))


if __name__ == "__main__":
    sys.exit(main())
