"""An HTTP proxy on 127.0.0.1 that answers by itself, as a hostile or broken
proxy on the way to the update server does.

    http_proxy.py MODE LOG
        MODE own-files: every request is answered 200 with files of its own:
        a folder (a URL ending in "/") with a listing that offers kv600.zip,
        any other URL with the bytes "PROXY ARCHIVE", a CONNECT with
        "200" and then that listing on the tunnel. MODE 502: every request,
        CONNECT included, is answered "502 Bad Gateway". Every request (its
        line and its headers) is appended to LOG.

Prints "PORT <n>" once it listens on a free port.
"""

import socket
import sys
import threading

ARCHIVE = b"PROXY ARCHIVE"
LISTING = ("type=file;modify=20300101000000;size=%d; kv600.zip\r\n" % len(ARCHIVE)).encode()


def read_request(reader):
    lines = []
    while True:
        line = reader.readline()
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            return lines
        lines.append(line.decode("latin-1").rstrip("\r\n"))


def answer(status, body=b""):
    return (b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\nConnection: close\r\n\r\n" + body)


def serve(connection, mode, log, lock):
    reader = connection.makefile("rb")
    request = read_request(reader)
    if request is None or not request:
        return
    with lock:
        log.write("\n".join(request) + "\n\n")
        log.flush()
    method, _, rest = request[0].partition(" ")
    target = rest.rpartition(" ")[0]
    if mode == "502":
        connection.sendall(answer(b"502 Bad Gateway", b"<html>Bad Gateway</html>"))
    elif method == "CONNECT":
        connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n" + LISTING)
        try:
            while connection.recv(4096):
                pass
        except OSError:
            pass
    else:
        body = LISTING if target.endswith("/") else ARCHIVE
        connection.sendall(answer(b"200 OK", b"" if method == "HEAD" else body))


def main(argv):
    mode, log_path = argv
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    with open(log_path, "a", encoding="latin-1") as log:
        while True:
            connection, _ = listener.accept()

            def run(connection=connection):
                try:
                    serve(connection, mode, log, lock)
                except OSError:
                    pass
                finally:
                    connection.close()

            threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    main(sys.argv[1:])
