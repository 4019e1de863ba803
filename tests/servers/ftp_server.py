"""FTP servers on 127.0.0.1 for the download tests.

    ftp_server.py pyftpdlib ROOT [--no-mlsd | --refuse-mlsd] [--russian-ls]
                  [--log LOG] [--rate BYTES] [--user NAME:PASSWORD_ENV]...
        pyftpdlib serving ROOT read-only to the user "updates" with the
        password in $KV_FTP_PASSWORD (and to further users whose passwords
        are in the environment variables named). --no-mlsd: the server does
        not know MLSD; --refuse-mlsd: it knows it but denies it ("550"), as
        a server configured to refuse the command does. --russian-ls: LIST
        prints what `ls -l` prints under glibc's ru_RU locale (Russian month
        abbreviations, an "итого" line first). --log: the commands it got are
        appended to LOG; --rate: files are sent at BYTES a second;
        --idle-timeout: a control connection idle for SECONDS is closed
        ("421"); --refuse-idle: the first command after SECONDS idle is
        answered "421" and the connection closed, as a server that looks at
        the idle time only when a command comes; --reply-delay: every reply waits SECONDS before it is sent,
        as from a distant server;
    ftp_server.py scripted MODE LOG [LISTING]
        a server of our own that misbehaves on purpose and writes the commands
        it got to LOG. MODE: mlsd (answers MLSD with the bytes of the file
        LISTING), list (does not know MLSD, as vsftpd, and answers LIST with
        them), drop-426, drop-226, drop-control (the data connection closes
        in mid-file, with that answer or none), silent (never greets),
        stall-data (stops sending in mid-file), no-data-connection (never
        connects back for a transfer), early-150 (as list, but once MLSD
        was refused it gives the next transfer's "150" with the PORT reply
        and connects back a moment later: a fast server's reply that reaches
        a busy client before it looks for the data connection), endless and
        endless-no-size (as mlsd, but a file is sent without end (16 MiB), SIZE
        answering 1 TB or not known), endless-signature (as mlsd, but a
        signature file NAME.minisig is sent without end), foreign-retr and foreign-list (as mlsd,
        but the data connection of a transfer or of a listing comes from
        127.0.0.2: another machine that got to the client's port first). In
        the modes mlsd, list, early-150, endless and foreign-* a file
        NAME is fetched as the bytes "CONTENT NAME", and LISTING is read
        again for every listing. Each connection it accepts adds the line
        "CONNECTED" to LOG.

Either prints "PORT <n>" once it listens on a free port.
"""

import logging
import os
import socket
import sys
import time


def serve_pyftpdlib(args):
    from pyftpdlib import filesystems
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
    from pyftpdlib.servers import FTPServer

    root = args[0]
    authorizer = DummyAuthorizer()
    authorizer.add_user("updates", os.environ.get("KV_FTP_PASSWORD", ""), root, perm="elr")
    no_mlsd = refuse_mlsd = russian_ls = False
    log_path = None
    rate = 0
    idle_timeout = None
    refuse_idle = None
    reply_delay = 0.0
    rest = args[1:]
    while rest:
        option = rest.pop(0)
        if option == "--no-mlsd":
            no_mlsd = True
        elif option == "--refuse-mlsd":
            refuse_mlsd = True
        elif option == "--russian-ls":
            russian_ls = True
        elif option == "--log":
            log_path = rest.pop(0)
        elif option == "--rate":
            rate = int(rest.pop(0))
        elif option == "--idle-timeout":
            idle_timeout = float(rest.pop(0))
        elif option == "--refuse-idle":
            refuse_idle = float(rest.pop(0))
        elif option == "--reply-delay":
            reply_delay = float(rest.pop(0))
        elif option == "--user":
            name, variable = rest.pop(0).split(":", 1)
            authorizer.add_user(name, os.environ[variable], root, perm="elr")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if log_path:
                with open(log_path, "a", encoding="utf-8", errors="replace") as log:
                    log.write((cmd if cmd == "PASS" else line) + "\n")
            now = time.monotonic()
            idle = now - getattr(self, "last_command_time", now)
            self.last_command_time = now
            if refuse_idle is not None and idle > refuse_idle:
                self.respond("421 Idle too long, closing control connection.")
                self.close_when_done()
                return None
            return super().pre_process_command(line, cmd, arg)

        def respond(self, resp, *args, **kwargs):
            if reply_delay > 0:
                time.sleep(reply_delay)
            return super().respond(resp, *args, **kwargs)

        def ftp_MLSD(self, path):
            if refuse_mlsd:
                self.respond("550 MLSD not allowed here.")
                return None
            return super().ftp_MLSD(path)

    class RussianLsFilesystem(filesystems.AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            yield ("итого %d\r\n" % len(listing)).encode("utf-8")
            yield from super().format_list(basedir, listing, ignore_err)

    if russian_ls:
        filesystems._months_map.update(enumerate(RUSSIAN_MONTHS, start=1))
        Handler.abstracted_fs = RussianLsFilesystem
    if rate > 0:
        class SlowDTPHandler(ThrottledDTPHandler):
            write_limit = rate
        Handler.dtp_handler = SlowDTPHandler
        Handler.use_sendfile = False  # sendfile() passes the throttle by
    Handler.authorizer = authorizer
    if idle_timeout is not None:
        Handler.timeout = idle_timeout
    Handler.auth_failed_timeout = 0.05
    Handler.banner = "test server ready"
    if no_mlsd:
        Handler.proto_cmds = {name: value for name, value in FTPHandler.proto_cmds.items()
                              if name not in ("MLSD", "MLST")}
    logging.basicConfig(level=logging.ERROR)
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


# %b of glibc's ru_RU locale.
RUSSIAN_MONTHS = ["янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя",
                  "дек"]
DROP_SIZE = 1000000
ENDLESS_CAP = 16 << 20
# The modes that answer MLSD with the listing file, as "mlsd" does.
MLSD_MODES = ("mlsd", "endless", "endless-no-size", "endless-signature", "foreign-retr",
              "foreign-list")
DROP_AFTER = 300000


class ScriptedSession:
    def __init__(self, control, mode, log, listing_path):
        self.control = control
        self.reader = control.makefile("rb")
        self.mode = mode
        self.log = log
        self.listing_path = listing_path
        self.data_address = None
        self.mlsd_refused = False
        self.preliminary_sent = False

    def listing(self):
        # Read for every listing, so that a test can change it between sessions.
        with open(self.listing_path, "rb") as listing_file:
            return listing_file.read()

    def reply(self, line):
        self.control.sendall(line.encode() + b"\r\n")

    def open_data(self, foreign=False):
        source = ("127.0.0.2", 0) if foreign else None
        data = socket.create_connection(self.data_address, timeout=10, source_address=source)
        self.data_address = None
        return data

    def send_data(self, payload, foreign=False):
        if self.preliminary_sent:
            self.preliminary_sent = False
            time.sleep(0.2)
        else:
            self.reply("150 Opening data connection")
        try:
            data = self.open_data(foreign)
            data.sendall(payload)
            data.close()
        except OSError:
            self.reply("426 Connection closed; transfer aborted")
            return
        self.reply("226 Transfer complete")

    def send_endless(self):
        self.reply("150 Opening BINARY mode data connection")
        data = self.open_data()
        try:
            # Far more than any test lists, yet a client without a bound
            # does not fill the disk.
            for _ in range(ENDLESS_CAP // 65536):
                data.sendall(b"x" * 65536)
        except OSError:
            pass
        data.close()
        self.reply("426 Connection closed; transfer aborted")

    @staticmethod
    def content_of(name):
        return b"CONTENT " + name.encode("latin-1")

    def wait_for_client_to_leave(self, connection):
        try:
            while connection.recv(4096):
                pass
        except OSError:
            pass

    def retrieve(self, name):
        if (self.mode in ("endless", "endless-no-size") or
                self.mode == "endless-signature" and name.endswith(".minisig")):
            self.send_endless()
            return True
        if self.listing_path is not None:
            self.send_data(self.content_of(name), foreign=self.mode == "foreign-retr")
            return True
        self.reply("150 Opening BINARY mode data connection (%d bytes)" % DROP_SIZE)
        if self.mode == "no-data-connection":
            self.wait_for_client_to_leave(self.control)
            return False
        data = self.open_data()
        if self.mode == "stall-data":
            data.sendall(b"x" * 1000)
            self.wait_for_client_to_leave(data)
            return False
        data.sendall(b"x" * DROP_AFTER)
        data.close()
        if self.mode == "drop-control":
            return False
        self.reply("226 Transfer complete" if self.mode == "drop-226"
                   else "426 Connection closed; transfer aborted")
        return True

    def run(self):
        if self.mode == "silent":
            self.wait_for_client_to_leave(self.control)
            return
        self.reply("220 scripted server")
        while True:
            line = self.reader.readline()
            if not line:
                return
            command = line.rstrip(b"\r\n").decode("latin-1")
            self.log.write(command + "\n")
            self.log.flush()
            verb, _, argument = command.partition(" ")
            verb = verb.upper()
            if verb == "USER":
                self.reply("331 Password required")
            elif verb == "PASS":
                self.reply("230 Logged in")
            elif verb == "PWD":
                self.reply('257 "/" is the current folder')
            elif verb in ("CWD", "TYPE", "NOOP"):
                self.reply("250 OK" if verb == "CWD" else "200 OK")
            elif verb == "PORT":
                numbers = [int(part) for part in argument.split(",")]
                self.data_address = (".".join(map(str, numbers[:4])), numbers[4] * 256 + numbers[5])
                if self.mode == "early-150" and self.mlsd_refused and not self.preliminary_sent:
                    self.mlsd_refused = False
                    self.preliminary_sent = True
                    self.control.sendall(b"200 PORT command successful\r\n"
                                         b"150 Opening data connection\r\n")
                else:
                    self.reply("200 PORT command successful")
            elif verb == "SIZE" and (self.mode == "endless-no-size" or
                                     self.mode == "endless-signature" and
                                     argument.endswith(".minisig")):
                self.reply("502 Command not implemented")
            elif verb == "SIZE" and self.mode == "endless":
                self.reply("213 %d" % (1 << 40))
            elif verb == "SIZE":
                self.reply("213 %d" % (DROP_SIZE if self.listing_path is None
                                       else len(self.content_of(argument))))
            elif verb == "MLSD" and self.mode in MLSD_MODES:
                self.send_data(self.listing(), foreign=self.mode == "foreign-list")
            elif (verb == "MLSD" and self.mode == "mlsd" or
                  verb == "LIST" and self.mode in ("list", "early-150")):
                self.send_data(self.listing())
            elif verb == "MLSD" and self.mode in ("list", "early-150"):
                self.mlsd_refused = True
                self.reply("500 Unknown command.")
            elif verb == "RETR":
                if not self.retrieve(argument):
                    return
            elif verb == "QUIT":
                self.reply("221 Bye")
                return
            else:
                self.reply("502 Command not implemented")


def serve_scripted(args):
    mode, log_path = args[:2]
    listing_path = args[2] if len(args) > 2 else None
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    with open(log_path, "a", encoding="utf-8") as log:
        while True:
            control, _ = listener.accept()
            log.write("CONNECTED\n")
            log.flush()
            try:
                ScriptedSession(control, mode, log, listing_path).run()
            except OSError:
                pass
            finally:
                control.close()


if __name__ == "__main__":
    {"pyftpdlib": serve_pyftpdlib, "scripted": serve_scripted}[sys.argv[1]](sys.argv[2:])
