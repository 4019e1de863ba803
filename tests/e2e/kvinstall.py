"""A temporary Квелта installation around the real kvupdate binary.

Each Installation is a fresh folder with
    Program/   kvupdate and vbuzip10.dll, copied from the build's bin/ folder
    Data/      the data folder, named by the settings file, with Шаблоны/ and DB/
    System/    the system folder (KV_SYSTEM_FOLDER)
    config/    XDG_CONFIG_HOME with Квелта.conf
    home/      HOME, so nothing of the real user's is read or written
and runs kvupdate in it through the terminal front end, answering prompts on
standard input, always under a time-out. UpdateServer starts the demo's FTP
server on a free port of 127.0.0.1.

With KV_WINE=1 (the Windows build's ctest) the same installation holds
kvupdate.exe and is run under Wine: each installation gets a Wine prefix of
its own beside its folder (hard links to the build's prefix KV_WINE_PREFIX
with a registry of its own, so Dir_book is one per installation and the
scripts run side by side), Dir_book is written into that registry, paths
reach the program as Windows paths (Z:\...), and the module executables are
copies of a real Windows program (KV_MODULE_STUB) tagged with their name and
version.
"""

import datetime
import fcntl
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "demo"))

import samples  # noqa: E402  (demo/samples.py: ZIP and dated-file helpers)
import wineside  # noqa: E402  (tests/e2e/wineside.py: the Wine prefixes)

WINE = wineside.ENABLED
# The updater's file name in its program folder.
PROGRAM_FILE = "kvupdate.exe" if WINE else "kvupdate"
if WINE:
    # The module executables become Windows programs that note their start
    # as the shell stand-ins do.
    samples.module_program = wineside.module_program

SYSTEM_PYTHON = "/usr/bin/python3"
BIN_DIR = os.environ.get("KV_BIN_DIR", os.path.join(SOURCE_DIR, "build", "bin"))
# The kvupdate built with a publisher's key compiled in, and that key pair.
COMPILED_KEY_DIR = os.environ.get("KV_COMPILED_KEY_DIR",
                                  os.path.join(SOURCE_DIR, "build", "bin-compiled-key"))
PASSWORD = "qwert"
# A run of the sanitizer build starts several times slower; no run here takes
# more than a few seconds otherwise.
RUN_TIMEOUT = 90
PROMPT_TIMEOUT = 60

STAGE_PREFIX = "Обновляемый компонент: "
WINDOW_CAPTION_LINE = "*** Обновление системы ***"
DOWNLOAD_STAGES = [
    "Поиск обновлений для 'Квелты'...",
    "Поиск обновлений для 'Мирва'...",
    "Поиск обновлений для 'Толка'...",
    "Поиск обновлений для 'Зарнис'...",
    "Поиск обновлений для 'Шаблоны документов'...",
    "Поиск обновлений для 'Базы данных'...",
    "Поиск обновлений для 'Системные файлы'...",
]
INSTALL_STAGES = [
    "Исполняющий модуль 'Квелты...'...",
    "Мирва...",
    "Толка...",
    "Шаблоны...",
    "Базы данных...",
    "Системные библиотеки...",
]
# The three module executables of a plain installation, with their names.
MODULES = [("kv.exe", "Квелта"), ("mirv.exe", "Мирва"), ("tolk.exe", "Толка")]
BOX_CAPTIONS = ["Обновить шаблоны документов", "Обновить базы данных", "Обновить системные файлы"]
START_PROMPT = "[Начать]"
# The question before the download pass, as (caption, lines, button line).
CONNECT_QUESTION = ("Обновления программы",
                    ["Подключиться к Интернет и списать доступные обновления?"], "[Да] [Нет]")

# Old installation, new updates: any date at least a day apart will do.
INSTALLED = datetime.datetime(2024, 1, 10, 9, 30)
PUBLISHED = datetime.datetime(2024, 3, 5, 12, 0)

BUTTON_LINE = re.compile(r"^\[[^\[\]]+\]( \[[^\[\]]+\])*$")
RUN_FOLDER_NAME = re.compile(r"^\d{4}_\d{2}_\d{2}_[1-9]\d*$")


def linux_only(reason):
    """A case about a mechanism of the Linux build, skipped under Wine with
    the reason (and, where Windows has its own, where that is tested)."""
    return unittest.skipIf(WINE, reason)


def shown(path):
    """A path as the program shows it: a Windows path under Wine."""
    return wineside.windows_path(path) if WINE else path


class Message:
    """One message block of the terminal front end."""

    def __init__(self, caption, lines, buttons):
        self.caption = caption
        self.lines = lines
        self.buttons = buttons

    def __repr__(self):
        return f"Message({self.caption!r}, {self.lines!r}, {self.buttons!r})"


def parse_messages(lines):
    """The message blocks in the output: "=== caption ===", its lines, and the
    first button line after them."""
    messages = []
    index = 0
    while index < len(lines):
        line = lines[index]
        if line.startswith("=== ") and line.endswith(" ===") and len(line) >= 8:
            body = []
            index += 1
            while index < len(lines) and not BUTTON_LINE.match(lines[index]):
                body.append(lines[index])
                index += 1
            buttons = lines[index] if index < len(lines) else None
            messages.append(Message(line[4:-4], body, buttons))
        index += 1
    return messages


def stage_texts(lines):
    return [line[len(STAGE_PREFIX):] for line in lines if line.startswith(STAGE_PREFIX)]


def today_stem():
    return datetime.date.today().strftime("%Y_%m_%d")


class Result:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.lines = split_lines(stdout)
        self.messages = parse_messages(self.lines)
        self.stages = stage_texts(self.lines)

    def describe(self):
        return f"exit status {self.status}\n--- stdout ---\n{self.stdout}--- stderr ---\n{self.stderr}"


def split_lines(text):
    if WINE:
        # A Windows program ends its lines with CR LF.
        text = text.replace("\r\n", "\n")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


class UpdateServer:
    """The demo's pyftpdlib server on a free port of 127.0.0.1, serving `root`;
    `script` and `options` run another server of the same interface."""

    def __init__(self, root, password=PASSWORD, script=None, options=()):
        self.root = root
        os.makedirs(root, exist_ok=True)
        script = script or os.path.join(SOURCE_DIR, "tests", "servers", "update_server.py")
        self.process = subprocess.Popen(
            [SYSTEM_PYTHON, script, "--root", root, "--lifetime", "300", *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.process.stdin.write(password + "\n")
        self.process.stdin.close()
        line = self.process.stdout.readline()
        match = re.match(r"^port (\d+)$", line.strip())
        if not match:
            self.stop()
            raise RuntimeError(f"the FTP server did not start: {line!r} {self.process.stderr.read()}")
        self.port = int(match.group(1))
        self.address = f"127.0.0.1:{self.port}"

    def stop(self):
        stop_server_process(self.process)


def stop_server_process(process):
    """Ends a server started with piped output: SIGTERM, then SIGKILL after 10 s."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    process.stdout.close()
    process.stderr.close()


# The last line of the message that says an update server cannot be reached.
REMAINING_SKIPPED = "Остальные обновления в этот раз не загружаются."


def own_network_prefix():
    """The command that runs kvupdate in a network namespace of its own, where
    no host name resolves and nothing leaves the machine; None where that
    cannot be made."""
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    return ["unshare", "-n"] if probe.returncode == 0 else None


def unused_port():
    """A loopback port with nothing listening on it (for runs that must not connect)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SigningKey:
    """A publisher's minisign key pair made in `folder`, without a password."""

    def __init__(self, folder, name="publisher", existing=False):
        self.pub = os.path.join(folder, name + ".pub")
        self.secret = os.path.join(folder, name + ".key")
        if not existing:
            subprocess.run(["minisign", "-G", "-W", "-p", self.pub, "-s", self.secret],
                           check=True, stdin=subprocess.DEVNULL, capture_output=True)
        with open(self.pub, encoding="utf-8") as stream:
            self.line = stream.read().splitlines()[1]  # what kvupdate.ini takes

    def sign(self, path, legacy=False, comment=None, signature=None):
        """minisign -S: writes path + ".minisig" (or `signature`)."""
        command = ["minisign", "-Sl" if legacy else "-S", "-s", self.secret, "-m", path]
        if signature:
            command += ["-x", signature]
        if comment:
            command += ["-t", comment]
        subprocess.run(command, check=True, stdin=subprocess.DEVNULL, capture_output=True)
        return signature or path + ".minisig"


class Installation:
    """A temporary installation; removed with everything in it by cleanup()."""

    def __init__(self, server_address=None, library_in_program=True, settings=True, modules=True,
                 program_dir=None):
        # The program reports its folder with symbolic links resolved.
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="kv-e2e-"))
        self.program = os.path.join(self.root, "Program")
        self.data = os.path.join(self.root, "Data")
        self.system = os.path.join(self.root, "System")
        self.config = os.path.join(self.root, "config")
        self.home = os.path.join(self.root, "home")
        self.marker = os.path.join(self.root, "started.txt")
        self.wine = None
        self.real_system_folder = False
        self.extra_environment = {}
        try:
            self._lay_out(server_address, library_in_program, settings, modules, program_dir)
        except BaseException:
            self.cleanup()
            raise

    def _lay_out(self, server_address, library_in_program, settings, modules, program_dir):
        for folder in (self.program, self.data, self.system, self.config, self.home,
                       os.path.join(self.data, "Шаблоны"), os.path.join(self.data, "DB")):
            os.makedirs(folder)
        if WINE:
            # Beside the installation, not in it: Wine keeps changing its
            # prefix, which would show in every look at the installation.
            self.wine = wineside.Prefix(self.root + "-wine")
        shutil.copy2(os.path.join(program_dir or BIN_DIR, PROGRAM_FILE), self.program)
        library = os.path.join(BIN_DIR, "vbuzip10.dll")
        if library_in_program:
            shutil.copy2(library, self.program)
        if settings:
            self.write_settings(self.data)
        self.write_ini(server_address or f"127.0.0.1:{unused_port()}")
        if modules:
            for file_name, module in MODULES:
                self.add_module(file_name, module)

    def cleanup(self):
        if self.wine:
            self.wine.stop()
            shutil.rmtree(self.wine.path, ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)

    def shown(self, path):
        """A path as the program shows it: a Windows path under Wine."""
        return wineside.windows_path(path) if WINE else path

    def hold_lock(self, path):
        """Holds the lock on the file `path` as a run holds its data folder's:
        flock here, LockFileEx from a Windows program under Wine. The result's
        close() lets go."""
        if WINE:
            return self.wine.hold_lock(path, os.path.join(BIN_DIR, "kv_test_helper.exe"))
        held = open(path, "a+b")
        fcntl.flock(held.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        return held

    def use_real_system_folder(self):
        """Under Wine: no KV_SYSTEM_FOLDER, the prefix's own system folder."""
        self.system = self.wine.system_folder()
        self.real_system_folder = True

    def settings_place(self):
        """Where the program says the setting Dir_book is kept."""
        if WINE:
            return wineside.SETTINGS_KEY
        return os.path.join(self.config, "Квелта.conf")

    def data_setting_named(self):
        """How a message names the setting Dir_book, after "задана": a key of
        the settings file here, a value of the registry key on Windows."""
        if WINE:
            return f"параметром Dir_book раздела реестра HKEY_CURRENT_USER\\{wineside.SETTINGS_KEY}\\Data"
        return f"ключом Dir_book раздела [Data] в файле {self.settings_place()}"

    # Configuration

    def write_settings(self, data_folder):
        if WINE:
            self.wine.write_setting("Data", "Dir_book", self.shown(data_folder))
            return
        samples.write_file(os.path.join(self.config, "Квелта.conf"),
                           f"[Data]\nDir_book={data_folder}\n")

    def write_ini(self, server_address, password=PASSWORD, extra=""):
        self.server_address = server_address
        samples.write_file(os.path.join(self.program, "kvupdate.ini"),
                           f"[Update]\nUpdateServer={server_address}\n"
                           f"UpdatePassword={password}\n{extra}")

    def require_signatures(self, *keys):
        """kvupdate.ini names the publisher's keys (SigningKey, or raw texts)."""
        value = ",".join(key if isinstance(key, str) else key.line for key in keys)
        self.write_ini(self.server_address, extra=f"UpdatePublicKey={value}\n")

    # Contents

    def add_module(self, file_name, module, version="1.0", when=INSTALLED):
        """A module executable in the program folder: a script that notes its start."""
        path = os.path.join(self.program, file_name)
        samples.write_file(path, samples.module_program(module, version), when, executable=True)
        return path

    def downloads(self, *parts):
        return os.path.join(self.data, "updates", *parts)

    def run_folders(self):
        backup = os.path.join(self.data, "backup")
        if not os.path.isdir(backup):
            return []
        return sorted(name for name in os.listdir(backup) if RUN_FOLDER_NAME.match(name))

    # Running

    def environment(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "KV_SYSTEM_FOLDER": self.system,
            "KV_UI": "terminal",
            "KV_START_MARKER": self.marker,
            "LC_ALL": "C.UTF-8",
            "TMPDIR": self.root,
        }
        if WINE:
            env.update(self.wine.environment())
            if not self.real_system_folder:
                env["KV_SYSTEM_FOLDER"] = self.shown(self.system)
            env["KV_START_MARKER"] = self.shown(self.marker)
        env.update(self.extra_environment)
        # The sanitizer build's options and the time zone come from the caller.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def command(self, args, prefix=()):
        program = os.path.join(self.program, PROGRAM_FILE)
        if WINE:
            return [*prefix, *wineside.WINE_COMMAND, program, *args]
        return [*prefix, program, *args]

    def ini_path(self):
        return os.path.join(self.program, "kvupdate.ini")

    def run(self, *args, answers=(), timeout=RUN_TIMEOUT, prefix=()):
        """Runs kvupdate to its end with the given answer lines on standard input,
        through the `prefix` command (such as unshare -n) when one is given."""
        text = "".join(answer + "\n" for answer in answers)
        if WINE:
            return self._run_into_files(args, text, timeout, prefix)
        try:
            completed = subprocess.run(self.command(args, prefix), input=text.encode("utf-8"),
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       env=self.environment(), cwd=self.root, timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            raise AssertionError(
                f"kvupdate {' '.join(args)} did not end within {timeout} s; output so far:\n"
                f"{(expired.stdout or b'').decode('utf-8', 'replace')}") from None
        return Result(completed.returncode, completed.stdout.decode("utf-8", "replace"),
                      completed.stderr.decode("utf-8", "replace"))

    def _run_into_files(self, args, text, timeout, prefix):
        """Under Wine a program that a Windows program starts can inherit its
        Unix output descriptors whatever becomes of the Windows handles (cmd's
        start does), so a main program that goes on running would hold our
        pipes open: the output goes to files, and the run ends when
        kvupdate.exe does."""
        with tempfile.TemporaryFile(dir=self.root) as out, \
                tempfile.TemporaryFile(dir=self.root) as err:
            try:
                completed = subprocess.run(self.command(args, prefix), input=text.encode("utf-8"),
                                           stdout=out, stderr=err, env=self.environment(),
                                           cwd=self.root, timeout=timeout)
                status = completed.returncode
            except subprocess.TimeoutExpired:
                status = None
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode("utf-8", "replace")
            stderr = err.read().decode("utf-8", "replace")
        if status is None:
            raise AssertionError(f"kvupdate {' '.join(args)} did not end within {timeout} s; "
                                 f"output so far:\n{stdout}")
        return Result(status, stdout, stderr)

    def start(self, *args):
        """Starts kvupdate for a conversation line by line."""
        return Session(self.command(args), self.environment(), self.root)

    def use_start_marker(self, name):
        """Later runs give the module programs they start this marker file."""
        self.marker = os.path.join(self.root, name)
        return self.marker

    def wait_for_start_marker(self, marker=None, timeout=20):
        """The lines that a started module program wrote into the marker file
        (its name and version, its argument count, its arguments), or None
        when nothing wrote it within the time-out."""
        marker = marker or self.marker
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(marker):
                with open(marker, encoding="utf-8") as stream:
                    content = stream.read()
                if content.endswith("\n") and len(split_lines(content)) >= 3:
                    return split_lines(content)
            time.sleep(0.05)
        return None


class Session:
    """kvupdate running with pipes: read lines as they come, answer prompts."""

    def __init__(self, command, env, cwd):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, cwd=cwd)
        self.lines = []
        self.stderr = b""
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if WINE and line.endswith("\r"):
                line = line[:-1]  # a Windows program's CR LF
            self._queue.put(line)
        self._queue.put(None)

    def expect(self, wanted, timeout=PROMPT_TIMEOUT):
        """Reads lines until one equals `wanted`; fails on end of output or time-out."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            try:
                line = self._queue.get(timeout=max(remaining, 0.01))
            except queue.Empty:
                self.kill()
                raise AssertionError(f"no line {wanted!r} within {timeout} s; got:\n"
                                     + "\n".join(self.lines)) from None
            if line is None:
                self._queue.put(None)
                raise AssertionError(f"output ended before {wanted!r}; got:\n" + "\n".join(self.lines))
            self.lines.append(line)
            if line == wanted:
                return

    def send(self, line):
        self.process.stdin.write((line + "\n").encode("utf-8"))
        self.process.stdin.flush()

    def finish(self, timeout=RUN_TIMEOUT):
        """Closes standard input, waits for the end and gives the whole Result."""
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"kvupdate did not end within {timeout} s; got:\n"
                                 + "\n".join(self.lines)) from None
        self._reader.join(timeout=10)
        while True:
            line = self._queue.get()
            if line is None:
                break
            self.lines.append(line)
        self.stderr = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return Result(self.process.returncode, "".join(line + "\n" for line in self.lines),
                      self.stderr.decode("utf-8", "replace"))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class InstallationTest(unittest.TestCase):
    """Gives each test a fresh installation and checks every run's output for
    the update password, which must never be shown."""

    def make_installation(self, **options):
        installation = Installation(**options)
        self.addCleanup(installation.cleanup)
        return installation

    def make_server(self, password=PASSWORD, root=None, **options):
        """A server of its own folder, which the test fills (or of `root`)."""
        if root is None:
            root = tempfile.mkdtemp(prefix="kv-e2e-server-")
            self.addCleanup(shutil.rmtree, root, True)
        server = UpdateServer(root, password, **options)
        self.addCleanup(server.stop)
        return server

    def run_updater(self, installation, *args, answers=(), prefix=()):
        result = installation.run(*args, answers=answers, prefix=prefix)
        self.assert_password_hidden(result)
        return result

    def assert_password_hidden(self, result):
        self.assertNotIn(PASSWORD, result.stdout + result.stderr, "the update password was shown")

    def assert_status(self, result, status):
        self.assertEqual(result.status, status, result.describe())

    def assert_messages(self, result, expected):
        """The run's message blocks, as (caption, lines, button line) triples."""
        actual = [(message.caption, message.lines, message.buttons) for message in result.messages]
        self.assertEqual(actual, expected, result.describe())

    def assert_file(self, path, content):
        self.assertTrue(os.path.isfile(path), f"missing file {path}")
        if isinstance(content, bytes):  # a module program under Wine
            with open(path, "rb") as stream:
                self.assertEqual(stream.read(), content, path)
            return
        with open(path, encoding="utf-8") as stream:
            self.assertEqual(stream.read(), content, path)

    def assert_folder(self, path, names):
        self.assertTrue(os.path.isdir(path), f"missing folder {path}")
        self.assertEqual(sorted(os.listdir(path)), sorted(names), path)
