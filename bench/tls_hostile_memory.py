#!/usr/bin/env python3
"""qv418k-cli against hostile TLS device servers on 127.0.0.1: the peak resident memory of
the program (its own getrusage maximum, from wait4), the wall time against the open's
deadline (--timeout), its exit status and what it printed, for each case:

  reference     Debian's ser2net with ssl(...) in front of the simulator (a real unit)
  huge-chain    a TLS server whose certificate chain is 1 MiB (the leaf, then CA copies)
  garbage       a TCP server that answers the client hello with endless pseudo-random bytes
  stall         a TCP server that reads the client hello and says nothing
  renegotiate   openssl s_server (TLS 1.2) renegotiating every 20 ms once connected, and
                sending 1 KiB of noise between, never an answer
  key-update    the same with TLS 1.3 key updates
  close         a TLS server that hangs up right after the handshake

Not a test: figures for BENCHMARKS.md.

    bench/tls_hostile_memory.py BUILD-DIR [TIMEOUT-MS]   (default build, 3000 ms)
"""

import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_certificates(folder):
    """A CA and a server certificate it signed for localhost and 127.0.0.1 (EC P-256)."""
    def key(name):
        run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-out", name + ".key"], cwd=folder)
        os.chmod(os.path.join(folder, name + ".key"), 0o600)
    key("ca")
    run(["openssl", "req", "-x509", "-new", "-key", "ca.key", "-subj", "/CN=Bench CA",
         "-days", "2", "-out", "ca.crt"], cwd=folder)
    key("server")
    run(["openssl", "req", "-new", "-key", "server.key", "-subj", "/CN=localhost",
         "-out", "server.csr"], cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
         "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.crt"],
        cwd=folder)
    # The 1 MiB chain: the server's certificate, then copies of the CA's.
    with open(os.path.join(folder, "ca.crt")) as f:
        ca = f.read()
    with open(os.path.join(folder, "server.crt")) as f:
        leaf = f.read()
    der = ssl.PEM_cert_to_DER_cert(ca)
    copies = (1024 * 1024) // len(der)
    with open(os.path.join(folder, "huge.crt"), "w") as f:
        f.write(leaf + ca * copies)


def listener():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    return s


class Peer:
    """A misbehaving server on its own thread, serving every client until stopped."""

    def __init__(self, kind, folder):
        self.kind = kind
        self.sock = listener()
        self.port = self.sock.getsockname()[1]
        self.stopped = False
        self.context = None
        if kind in ("huge-chain", "close"):
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            chain = "huge.crt" if kind == "huge-chain" else "server.crt"
            self.context.load_cert_chain(os.path.join(folder, chain),
                                         os.path.join(folder, "server.key"))
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.sock.settimeout(0.2)
        while not self.stopped:
            try:
                client, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self.handle, args=(client,), daemon=True).start()

    def handle(self, client):
        try:
            if self.kind == "garbage":
                client.recv(4096)
                noise = bytes((i * 131 + 7) & 0xFF for i in range(64 * 1024))
                while not self.stopped:
                    client.sendall(noise)
            elif self.kind == "stall":
                while not self.stopped and client.recv(4096):
                    pass
            else:
                client.settimeout(30)
                tls = self.context.wrap_socket(client, server_side=True)
                if self.kind == "close":
                    tls.close()
                    return
                while not self.stopped and tls.recv(4096):
                    pass
        except OSError:
            pass
        finally:
            client.close()

    def stop(self):
        self.stopped = True
        self.sock.close()


class OpensslServer:
    """openssl s_server that, once a client is in, renegotiates (TLS 1.2: r) or updates its
    keys (TLS 1.3: k) every 20 ms, and never answers."""

    def __init__(self, kind, folder):
        self.sock = listener()
        self.port = self.sock.getsockname()[1]
        self.sock.close()
        protocol, self.command = ("-tls1_2", b"r\n") if kind == "renegotiate" else ("-tls1_3", b"k\n")
        self.process = subprocess.Popen(
            ["openssl", "s_server", "-accept", "127.0.0.1:%d" % self.port, "-naccept", "1",
             "-cert", os.path.join(folder, "server.crt"),
             "-key", os.path.join(folder, "server.key"), protocol],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.stopped = False
        self.renegotiations = 0
        self.accepting = threading.Event()
        self.connected = threading.Event()
        threading.Thread(target=self.watch, daemon=True).start()
        threading.Thread(target=self.drive, daemon=True).start()
        self.accepting.wait(10)

    def watch(self):
        # s_server prints ACCEPT once it listens, and the session's cipher once a client is in.
        for line in self.process.stdout:
            if b"ACCEPT" in line:
                self.accepting.set()
            if b"CIPHER is" in line:
                self.connected.set()

    def drive(self):
        self.connected.wait(30)
        while not self.stopped and self.process.poll() is None:
            try:
                self.process.stdin.write(self.command)
                self.process.stdin.flush()
                self.renegotiations += 1
            except OSError:
                return
            time.sleep(0.02)

    def stop(self):
        self.stopped = True
        self.process.kill()
        self.process.wait()


def wait_listening(port, timeout=10):
    """Whether 127.0.0.1:port is in LISTEN state (read from the kernel; no connection)."""
    want = "0100007F:%04X" % port
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open("/proc/net/tcp") as table:
            for row in table.readlines()[1:]:
                fields = row.split()
                if fields[1] == want and fields[3] == "0A":
                    return True
        time.sleep(0.05)
    return False


class Ser2netUnit:
    """The simulator on a pseudo-terminal, behind ser2net's ssl accepter."""

    def __init__(self, build, folder):
        self.folder = folder
        link = os.path.join(folder, "sim")
        self.sim = subprocess.Popen([os.path.join(build, "qv418k-sim"), "--link", link],
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(link):
                break
            time.sleep(0.05)
        s = listener()
        self.port = s.getsockname()[1]
        s.close()
        config = os.path.join(folder, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("connection: &bench\n"
                    "  accepter: ssl(key=%s,cert=%s),tcp(nodelay),127.0.0.1,%d\n"
                    "  connector: serialdev,%s,9600n81,local\n"
                    % (os.path.join(folder, "server.key"), os.path.join(folder, "server.crt"),
                       self.port, link))
        self.server = subprocess.Popen(["ser2net", "-n", "-u", "-c", config, "-P",
                                        os.path.join(folder, "ser2net.pid")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port)

    def stop(self):
        for process in (self.server, self.sim):
            process.kill()
            process.wait()


def measure(cli, port, ca, timeout_ms, home, folder):
    """Runs `qv418k-cli identify` against socket+tls://127.0.0.1:PORT; the peak RSS (KiB),
    wall time (ms), exit status and the lines it printed. The peak is GNU time's (%M, from
    wait4): a child's maximum starts from the memory of whoever forked it, so the program
    is started by that small process, never by this large one."""
    address = "socket+tls://127.0.0.1:%d?ca=%s" % (port, ca)
    env = dict(os.environ, XDG_CONFIG_HOME=home)
    peak_file = os.path.join(folder, "peak")
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file, cli, "identify",
                           "--port", address, "--timeout", str(timeout_ms)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    wall = (time.monotonic() - start) * 1000
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    text = (done.stdout + done.stderr).decode("utf-8", "replace")
    lines = [line for line in text.splitlines() if line.strip()]
    return peak, wall, done.returncode, lines


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    timeout_ms = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    cli = os.path.join(build, "qv418k-cli")
    with tempfile.TemporaryDirectory() as folder:
        make_certificates(folder)
        ca = os.path.join(folder, "ca.crt")
        home = os.path.join(folder, "home")
        os.mkdir(home)
        print("qv418k-cli identify --port socket+tls://127.0.0.1:PORT?ca=CA --timeout %d; "
              "load average %s" % (timeout_ms, " ".join(open("/proc/loadavg").read().split()[:3])))
        print()
        print("| Server | Peak RSS (MiB) | vs reference | Wall (ms) | Exit | Lines | Report |")
        print("|---|---|---|---|---|---|---|")
        reference = None
        for kind in ("reference", "huge-chain", "garbage", "stall", "renegotiate", "key-update",
                     "close"):
            if kind == "reference":
                server = Ser2netUnit(build, folder)
            elif kind in ("renegotiate", "key-update"):
                server = OpensslServer(kind, folder)
            else:
                server = Peer(kind, folder)
            try:
                rss, wall, status, lines = measure(cli, server.port, ca, timeout_ms, home, folder)
            finally:
                server.stop()
            if reference is None:
                reference = rss
            report = lines[0] if lines else "(nothing)"
            if len(report) > 160:
                report = report[:157] + "..."
            extra = ""
            if kind in ("renegotiate", "key-update"):
                extra = " (%d sent by the server)" % server.renegotiations
            print("| %s%s | %.1f | %.2fx | %.0f | %d | %d | %s |"
                  % (kind, extra, rss / 1024, rss / reference, wall, status, len(lines),
                     report.replace("|", "\\|")))
        print("load average after: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
