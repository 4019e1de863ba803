"""FTP servers on 127.0.0.1 for the download tests.

    ftp_server.py pyftpdlib ROOT [--no-mlsd] [--user NAME:PASSWORD_ENV]...
        pyftpdlib serving ROOT read-only to the user "updates" with the
        password in $KV_FTP_PASSWORD (and to further users whose passwords
        are in the environment variables named);
    ftp_server.py scripted MODE LOG
        a server of our own that misbehaves on purpose and writes the commands
        it got to LOG. MODE: unsafe-names (a listing with names that leave the
        folder), drop-426, drop-226, drop-control (the data connection closes
        in mid-file, with that answer or none), silent (never greets),
        stall-data (stops sending in mid-file), no-data-connection (never
        connects back for a transfer).

Either prints "PORT <n>" once it listens on a free port.
"""

import logging
import os
import socket
import sys


def serve_pyftpdlib(args):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    root = args[0]
    authorizer = DummyAuthorizer()
    authorizer.add_user("updates", os.environ.get("KV_FTP_PASSWORD", ""), root, perm="elr")
    no_mlsd = False
    rest = args[1:]
    while rest:
        option = rest.pop(0)
        if option == "--no-mlsd":
            no_mlsd = True
        elif option == "--user":
            name, variable = rest.pop(0).split(":", 1)
            authorizer.add_user(name, os.environ[variable], root, perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0.05
    Handler.banner = "test server ready"
    if no_mlsd:
        Handler.proto_cmds = {name: value for name, value in FTPHandler.proto_cmds.items()
                              if name not in ("MLSD", "MLST")}
    logging.basicConfig(level=logging.ERROR)
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


UNSAFE_LISTING = [
    b"type=file;modify=20300101000000;size=4; ../escape.zip",
    b"type=file;modify=20300101000000;size=4; sub/dir.zip",
    b"type=file;modify=20300101000000;size=4; back\\slash.zip",
    b"type=file;modify=20300101000000;size=4; nul\x00name.zip",
    b"type=file;modify=20300101000000;size=4; ..",
    b"type=file;modify=20300101000000;size=4; .",
    b"type=file;modify=20290101000000;size=4; safe.zip",
]
DROP_SIZE = 1000000
DROP_AFTER = 300000


class ScriptedSession:
    def __init__(self, control, mode, log):
        self.control = control
        self.reader = control.makefile("rb")
        self.mode = mode
        self.log = log
        self.data_address = None

    def reply(self, line):
        self.control.sendall(line.encode() + b"\r\n")

    def open_data(self):
        data = socket.create_connection(self.data_address, timeout=10)
        self.data_address = None
        return data

    def send_data(self, payload):
        self.reply("150 Opening data connection")
        data = self.open_data()
        data.sendall(payload)
        data.close()
        self.reply("226 Transfer complete")

    def wait_for_client_to_leave(self, connection):
        try:
            while connection.recv(4096):
                pass
        except OSError:
            pass

    def retrieve(self, name):
        if self.mode == "unsafe-names":
            self.send_data(b"SAFE" if name == "safe.zip" else b"EVIL")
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
                self.reply("200 PORT command successful")
            elif verb == "SIZE":
                self.reply("213 %d" % (4 if self.mode == "unsafe-names" else DROP_SIZE))
            elif verb == "MLSD" and self.mode == "unsafe-names":
                self.send_data(b"".join(entry + b"\r\n" for entry in UNSAFE_LISTING))
            elif verb == "RETR":
                if not self.retrieve(argument):
                    return
            elif verb == "QUIT":
                self.reply("221 Bye")
                return
            else:
                self.reply("502 Command not implemented")


def serve_scripted(args):
    mode, log_path = args
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    with open(log_path, "a") as log:
        while True:
            control, _ = listener.accept()
            try:
                ScriptedSession(control, mode, log).run()
            except OSError:
                pass
            finally:
                control.close()


if __name__ == "__main__":
    {"pyftpdlib": serve_pyftpdlib, "scripted": serve_scripted}[sys.argv[1]](sys.argv[2:])
