"""Simulated units for the collection's tests and benchmark: each a qv418k-sim process on a
pseudo-terminal of its own (reached through a link in a private folder), with a verbose log
(every frame it receives) and a control socket. Started here, stopped by process id."""

import json
import os
import signal
import socket
import subprocess
import tempfile
import time


class Unit:
    def __init__(self, sim, folder, name):
        self.name = name
        self.port = os.path.join(folder, name)
        self.control = os.path.join(folder, name + ".ctl")
        self.log_path = os.path.join(folder, name + ".log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [sim, "--link", self.port, "--control", self.control, "-v"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)

    def wait_ready(self, deadline):
        while time.monotonic() < deadline:
            if os.path.exists(self.port) and os.path.exists(self.control):
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def command(self, line):
        """Sends one control command; returns the simulator's reply line."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.control)
            s.sendall(line.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return reply.decode(errors="replace").strip()

    def frames(self):
        """Every frame the unit received so far, as its log shows them."""
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return [line.split('frame "', 1)[1].rsplit('"', 1)[0]
                    for line in f if 'frame "' in line]

    def write_frames(self):
        return [f for f in self.frames() if f.startswith("TARVEN#")]

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()


class Fleet:
    """`hosts` inventory hosts with `per_host` units each."""

    def __init__(self, sim, hosts, per_host):
        self.folder = tempfile.mkdtemp(prefix="qv418k-fleet-")
        self.hosts = {}
        for h in range(hosts):
            host = "line%02d" % (h + 1)
            self.hosts[host] = [Unit(sim, self.folder, "%s-u%d" % (host, u + 1))
                                for u in range(per_host)]
        deadline = time.monotonic() + 20
        for unit in self.units():
            if not unit.wait_ready(deadline):
                self.stop()
                raise RuntimeError("simulator %s did not start" % unit.name)

    def units(self):
        return [u for units in self.hosts.values() for u in units]

    def inventory(self, extra_vars_of=None):
        """A YAML-compatible (JSON) inventory: one host per line PC, connection local,
        its units' ports in host variables."""
        hosts = {}
        for host, units in self.hosts.items():
            variables = {"ansible_connection": "local",
                         "ansible_python_interpreter": "/usr/bin/python3",
                         "qv418k_ports": [u.port for u in units]}
            if extra_vars_of:
                variables.update(extra_vars_of(host))
            hosts[host] = variables
        path = os.path.join(self.folder, "inventory.json")
        with open(path, "w") as f:
            json.dump({"all": {"hosts": hosts}}, f)
        return path

    def stop(self):
        for unit in self.units():
            unit.stop()
