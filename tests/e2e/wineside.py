"""The Wine side of the end-to-end installations (KV_WINE=1).

Each installation runs in a Wine prefix of its own, made from the Windows
build's prefix (KV_WINE_PREFIX) in a fraction of a second: its files are
hard links to the build's, its folders and its registry files are its own.
Wine replaces a registry file by writing a new one, and a program of the
installation that writes into the prefix (the system folder, syswow64)
makes new names in the copied folders, so nothing reaches the build's prefix.
A prefix has its own Wine server, started here apart from the test's pipes
(a server that the first program started would inherit them and keep the
test waiting for their end) and ended with the installation.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "demo"))
import samples  # noqa: E402  (demo/samples.py)

ENABLED = os.environ.get("KV_WINE") == "1"
TEMPLATE = os.environ.get("KV_WINE_PREFIX", "")
MODULE_STUB = os.environ.get("KV_MODULE_STUB", "")

WINE_COMMAND = ["wine"]
SERVER_TMPDIR = os.environ.get("TMPDIR") or "/tmp"
# Where the program keeps its per-user settings: the registry key that the
# platform's application-settings routines use for the application "Квелта".
SETTINGS_KEY = "Software\\VB and VBA Program Settings\\Квелта"


def wineserver_program():
    """The Wine server: the alternatives' link, or the package's own copy."""
    for candidate in (shutil.which("wineserver"), "/usr/lib/wine/wineserver64",
                      "/usr/lib/wine/wineserver32", "/usr/lib/wine/wineserver"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("no wineserver: install Wine (tools/windows-build.sh does)")


def windows_path(path):
    """A Linux path as a program under Wine sees it: drive Z: is "/"."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def module_program(name, version):
    """A module executable for Windows: the stand-in program with its name and
    version appended, so that a changed version changes the file's bytes."""
    return samples.windows_module_program(MODULE_STUB, name, version)


class HeldLock:
    def __init__(self, process):
        self.process = process

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class Prefix:
    """A Wine prefix of its own at `path`, with its server running."""

    def __init__(self, path):
        if not TEMPLATE or not os.path.isfile(os.path.join(TEMPLATE, "system.reg")):
            raise RuntimeError(f"no Wine prefix at KV_WINE_PREFIX={TEMPLATE!r}: "
                               "run tools/windows-build.sh")
        self.path = path
        self.server = wineserver_program()
        try:
            self._make()
        except BaseException:
            self.stop()
            shutil.rmtree(path, ignore_errors=True)
            raise

    def _make(self):
        path = self.path
        subprocess.run(["cp", "-al", TEMPLATE, path], check=True)
        for name in os.listdir(path):
            if name.endswith(".reg"):
                copy = os.path.join(path, name)
                os.remove(copy)
                shutil.copy2(os.path.join(TEMPLATE, name), copy)
        # A lasting server, in a session of its own and without our pipes; it
        # ends by itself some minutes after its last program, should the test
        # not get to end it.
        subprocess.Popen([self.server, "-p300"], env=self.environment(os.environ),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True).wait(timeout=60)
        # The first program starts the prefix's own services, which live on
        # with whatever output they were given: never a pipe of ours.
        subprocess.run([*WINE_COMMAND, "cmd", "/c", "exit"], env=self.environment(os.environ),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=True)

    def environment(self, base=None):
        env = dict(base or {})
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update({
            # Wine finds a prefix's server through TMPDIR: every program of
            # the prefix must see the same one, or it starts a second server
            # with a registry of its own.
            "TMPDIR": SERVER_TMPDIR,
            "WINEPREFIX": self.path,
            "WINESERVER": self.server,
            "WINEDEBUG": "-all",
            # Cyrillic names under Wine: UTF-8 here, code page 1251 there.
            "LC_ALL": "ru_RU.UTF-8",
        })
        return env

    def run(self, args):
        """A Windows program of the prefix run to its end; its completed process."""
        return subprocess.run([*WINE_COMMAND, *args], env=self.environment(os.environ),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def run_quietly(self, args):
        completed = subprocess.run([*WINE_COMMAND, *args], env=self.environment(os.environ),
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if completed.returncode != 0:
            raise RuntimeError(f"wine {' '.join(args)} failed ({completed.returncode}): "
                               f"{completed.stderr.decode('utf-8', 'replace')}")
        return completed

    def write_setting(self, section, key, value):
        """A string value under HKEY_CURRENT_USER\\<SETTINGS_KEY>\\<section>."""
        self.run_quietly(["reg", "add", f"HKCU\\{SETTINGS_KEY}\\{section}", "/v", key,
                          "/t", "REG_SZ", "/d", value, "/f"])

    def read_setting(self, section, key):
        """The value as the registry holds it, or None."""
        completed = subprocess.run(
            [*WINE_COMMAND, "reg", "query", f"HKCU\\{SETTINGS_KEY}\\{section}", "/v", key],
            env=self.environment(os.environ), stdin=subprocess.DEVNULL, capture_output=True,
            timeout=120)
        if completed.returncode != 0:
            return None
        # Wine's reg.exe prints in the console's code page, 866 here.
        for line in completed.stdout.decode("cp866", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[0] == key and parts[1] == "REG_SZ":
                return parts[2]
        return None

    def hold_lock(self, path, helper):
        """The lock on `path` held by the Windows build's test helper, the way
        the program takes it, until close() ends the helper."""
        ready = path + ".ready"
        process = subprocess.Popen(
            [*WINE_COMMAND, helper, "lock", windows_path(path), windows_path(ready)],
            env=self.environment(os.environ), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.exists(ready):
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                process.wait()
                raise RuntimeError(f"the lock on {path} could not be taken "
                                   f"(helper status {process.returncode})")
            time.sleep(0.05)
        os.remove(ready)
        return HeldLock(process)

    def running_programs(self):
        """The file names (lower case) of the programs running in this prefix,
        from the Linux side's process list: Wine's tasklist shows nothing."""
        wanted = f"WINEPREFIX={self.path}".encode()
        names = set()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as stream:
                    if wanted not in stream.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as stream:
                    command = stream.read().split(b"\0")[0].decode("utf-8", "replace")
            except OSError:
                continue  # ended meanwhile, or not ours to read
            names.add(command.replace("\\", "/").rsplit("/", 1)[-1].lower())
        return names

    def system_folder(self):
        """The folder that a 32-bit program is given as the system folder."""
        return os.path.join(self.path, "drive_c", "windows", "syswow64")

    def stop(self):
        """Ends every program of the prefix and its server."""
        env = self.environment(os.environ)
        subprocess.run([self.server, "-k"], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            waited = subprocess.run([self.server, "-w"], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=60)
            if waited.returncode == 0:
                break
            time.sleep(0.1)
