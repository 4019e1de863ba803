#!/usr/bin/python3
"""vsftpd as the update server, for the demo and the tests: explicit FTPS
(AUTH TLS, protected data connections, TLS required for the login) or plain
FTP, on a free port of 127.0.0.1.

vsftpd serves local users only. The account "updates" is made inside a mount
namespace of the server's own, where a copy of /etc whose passwd and shadow
have that one extra line is mounted over the machine's: the machine's own
users are never changed, and several servers can run at once. The whole
folder is mounted, not the two files: a file mounted over is detached when
the machine replaces it by a rename (as useradd does), the folder is not. This needs
root (vsftpd and the mount namespace); without it the script says why and
ends with status 3.

The password comes from the first line of standard input. --make-cert writes
a certificate authority and a server certificate signed by it into the work
folder (ca.pem, server.pem, server.key; --cert-name sets the server's
subjectAltName, IP:127.0.0.1 by default). The chosen port is printed as
"port N" on standard output and, with --port-file, written to that file. The
server stops on SIGTERM or SIGINT and by itself after --lifetime seconds.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

USER = "updates"
VSFTPD = "/usr/sbin/vsftpd"
CANNOT_RUN = 3


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="only say whether vsftpd can run here (status 0) or why not (status 3)")
    parser.add_argument("--root", help="folder served as the account's start folder")
    parser.add_argument("--work", help="folder for the configuration and certificates")
    parser.add_argument("--plain", action="store_true", help="plain FTP instead of FTPS")
    parser.add_argument("--make-cert", action="store_true",
                        help="make ca.pem, server.pem and server.key in the work folder")
    parser.add_argument("--cert-name", default="IP:127.0.0.1",
                        help="subjectAltName of the made server certificate")
    parser.add_argument("--port-file", help="file that receives the port once the server listens")
    parser.add_argument("--lifetime", type=float, default=600.0,
                        help="seconds after which the server stops by itself")
    return parser.parse_args(argv)


def why_it_cannot_run():
    if os.geteuid() != 0:
        return "vsftpd and its own mount namespace need root"
    if not os.access(VSFTPD, os.X_OK):
        return f"{VSFTPD} is not installed"
    for tool in ("unshare", "mount", "openssl"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if subprocess.run(["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return "no mount namespace can be made here (unshare -m)"
    return None


def run(command, stdin_text=None):
    subprocess.run(command, input=stdin_text, text=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(work, subject_alt_name):
    """A certificate authority of its own and a server certificate it signed."""
    ca_key, ca = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
    key, request = os.path.join(work, "server.key"), os.path.join(work, "server.csr")
    certificate, extensions = os.path.join(work, "server.pem"), os.path.join(work, "server.ext")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
         "-subj", "/CN=Kvelta test update CA", "-keyout", ca_key, "-out", ca])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=update server",
         "-keyout", key, "-out", request])
    with open(extensions, "w", encoding="ascii") as stream:
        stream.write(f"subjectAltName={subject_alt_name}\nbasicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
         "-CAcreateserial", "-days", "30", "-extfile", extensions, "-out", certificate])
    os.chmod(key, 0o600)


def write_accounts(work, root, password):
    """A copy of /etc with the account added, for the namespace."""
    etc = os.path.join(work, "etc")
    shutil.rmtree(etc, ignore_errors=True)
    run(["cp", "-a", "/etc", etc])
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password + "\n",
                            text=True, check=True, capture_output=True).stdout.strip()
    with open(os.path.join(etc, "passwd"), encoding="utf-8") as stream:
        passwd = [line for line in stream.read().splitlines() if not line.startswith(USER + ":")]
    with open(os.path.join(etc, "shadow"), encoding="utf-8") as stream:
        shadow = [line for line in stream.read().splitlines() if not line.startswith(USER + ":")]
    passwd.append(f"{USER}:x:59999:59999:update server account:{root}:/bin/sh")
    shadow.append(f"{USER}:{hashed}:19000:0:99999:7:::")
    for name, lines, mode in (("passwd", passwd, 0o644), ("shadow", shadow, 0o600)):
        path = os.path.join(etc, name)
        os.unlink(path)
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "w",
                  encoding="utf-8") as stream:
            stream.write("\n".join(lines) + "\n")


def unused_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_config(work, port, plain):
    lines = [
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
        "background=NO", "anonymous_enable=NO", "local_enable=YES", "write_enable=NO",
        "chroot_local_user=YES", "pam_service_name=vsftpd", "use_localtime=NO",
        "port_enable=YES", "connect_from_port_20=NO", "pasv_enable=YES", "seccomp_sandbox=NO",
        "isolate=NO", "isolate_network=NO", "xferlog_enable=NO", "dirmessage_enable=NO",
        "delay_failed_login=0",
    ]
    if not plain:
        lines += [
            "ssl_enable=YES", "allow_anon_ssl=NO", "force_local_logins_ssl=YES",
            "force_local_data_ssl=YES", "require_ssl_reuse=NO", "ssl_ciphers=HIGH",
            f"rsa_cert_file={os.path.join(work, 'server.pem')}",
            f"rsa_private_key_file={os.path.join(work, 'server.key')}",
        ]
    path = os.path.join(work, "vsftpd.conf")
    with open(path, "w", encoding="ascii") as stream:
        stream.write("\n".join(lines) + "\n")
    return path


def make_reachable(root):
    """The account reaches its home through every folder above it; vsftpd
    wants the home of a chrooted user owned by root and not writable by it."""
    os.chmod(root, 0o755)
    folder = os.path.dirname(os.path.abspath(root))
    while folder != os.path.dirname(folder):
        mode = os.stat(folder).st_mode
        os.chmod(folder, mode | 0o001)
        folder = os.path.dirname(folder)


def start_vsftpd(work, config):
    """vsftpd in a mount namespace of its own with the private account files."""
    script = 'mount --bind "$1/etc" /etc && exec "$2" "$3"'
    return subprocess.Popen(["unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script,
                             "vsftpd", work, VSFTPD, config],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            start_new_session=True)


def wait_until_listening(process, port, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def write_port_file(path, port):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii") as stream:
        stream.write(f"{port}\n")
    os.replace(temporary, path)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def main(argv):
    arguments = parse_arguments(argv)
    problem = why_it_cannot_run()
    if problem:
        print(problem, file=sys.stdout if arguments.check else sys.stderr)
        return CANNOT_RUN
    if arguments.check:
        return 0
    if not arguments.root or not arguments.work:
        sys.exit("vsftpd_server.py: --root and --work are needed")
    password = sys.stdin.readline().rstrip("\r\n")
    if not password:
        sys.exit("vsftpd_server.py: give the password of the account 'updates' on standard input")
    work, root = os.path.abspath(arguments.work), os.path.abspath(arguments.root)
    os.makedirs(work, exist_ok=True)
    os.makedirs(root, exist_ok=True)
    os.chmod(work, 0o711)
    if arguments.make_cert:
        make_certificates(work, arguments.cert_name)
    write_accounts(work, root, password)
    make_reachable(root)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    for _ in range(5):
        port = unused_port()
        process = start_vsftpd(work, write_config(work, port, arguments.plain))
        if wait_until_listening(process, port):
            break
        stop(process)
    else:
        sys.exit("vsftpd_server.py: vsftpd did not start")

    print(f"port {port}", flush=True)
    if arguments.port_file:
        write_port_file(arguments.port_file, port)
    deadline = time.monotonic() + arguments.lifetime
    while not stopping and time.monotonic() < deadline and process.poll() is None:
        time.sleep(0.1)
    stop(process)
    # The copy of /etc holds the machine's password hashes: it goes with the server.
    shutil.rmtree(os.path.join(work, "etc"), ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
