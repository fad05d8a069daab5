#!/usr/bin/env python3
"""A fleet through Ansible against the same units through one qv418k-cli call: HOSTS
inventory hosts (connection local) with UNITS simulated units each, forks 8, the first
(changing) run of a play applying one profile; then the same number of fresh units written
by one `qv418k-cli write` with every port. Prints the wall times, their ratio, and where
Ansible's time goes (the same play with a task that does nothing). Not a test."""

import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ansible"))
from fleet import Fleet  # noqa: E402

SETTINGS = {
    "address": "005", "baud_rate": "19200", "parity": "Even", "output_variable": "0 AD1",
    "output_4ma": "04.00", "output_20ma": "20.00", "ad1_urv": "250.0", "ad1_lrv": "000.0",
    "ad1_start": "004.0", "ad2_urv": "050.0", "ad2_lrv": "000.0", "ad2_start": "000.0",
    "ad1_fine_tuning": "000", "ad2_fine_tuning": "000",
}


def main():
    cli, sim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    hosts = int(os.environ.get("HOSTS", "32"))
    units = int(os.environ.get("UNITS", "4"))
    work = tempfile.mkdtemp(prefix="qv418k-fleet-bench-")
    subprocess.run(["ansible-galaxy", "collection", "build", os.path.join(HERE, "..", "integrations", "ansible"),
                    "--output-path", work], check=True, capture_output=True)
    tarball = [f for f in os.listdir(work) if f.endswith(".tar.gz")][0]
    subprocess.run(["ansible-galaxy", "collection", "install", os.path.join(work, tarball), "-p",
                    os.path.join(work, "c")], check=True, capture_output=True)
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=os.path.join(work, "c"), ANSIBLE_FORKS="8",
               ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp"), ANSIBLE_STDOUT_CALLBACK="json")
    profile = os.path.join(work, "line.json")
    with open(profile, "w") as f:
        json.dump({"format": "qv418k-profile", "version": 1, "model": "QV418K-TR", "settings": SETTINGS}, f)
    play = os.path.join(work, "play.yml")
    noop = os.path.join(work, "noop.yml")
    with open(play, "w") as f:
        f.write("""- hosts: all
  gather_facts: false
  tasks:
    - qv418k.instruments.unit_settings: {port: "{{ item }}", profile: "%s", cli: "%s", no_register: true}
      loop: "{{ qv418k_ports }}"
""" % (profile, cli))
    with open(noop, "w") as f:
        f.write("""- hosts: all
  gather_facts: false
  tasks:
    - ansible.builtin.command: "true"
      loop: "{{ qv418k_ports }}"
""")
    fleet = Fleet(sim, hosts, units)
    try:
        inventory = fleet.inventory()
        start = time.monotonic()
        run = subprocess.run(["ansible-playbook", "-i", inventory, play], env=env, capture_output=True, text=True)
        ansible_s = time.monotonic() - start
        stats = json.loads(run.stdout)["stats"]
        changed = sum(s["changed"] for s in stats.values())
        failures = sum(s["failures"] for s in stats.values())
        start = time.monotonic()
        subprocess.run(["ansible-playbook", "-i", inventory, noop], env=env, capture_output=True)
        noop_s = time.monotonic() - start
    finally:
        fleet.stop()
    fleet = Fleet(sim, hosts, units)
    try:
        ports = []
        for unit in fleet.units():
            ports += ["--port", unit.port]
        start = time.monotonic()
        cli_run = subprocess.run([cli, "write", profile, "--no-register"] + ports, capture_output=True, text=True)
        cli_s = time.monotonic() - start
    finally:
        fleet.stop()
    n = hosts * units
    print("| what | wall time |")
    print("|---|---|")
    print("| ansible-playbook, %d hosts x %d units, forks 8 (%d tasks changed, %d failed) | %.1f s |"
          % (hosts, units, changed, failures, ansible_s))
    print("| the same play with `command: true` in place of the module (Ansible's own share) | %.1f s |" % noop_s)
    print("| one `qv418k-cli write` with %d ports (exit %d) | %.1f s |" % (n, cli_run.returncode, cli_s))
    print("| ratio Ansible / one CLI call | %.1fx |" % (ansible_s / cli_s))
    print("| Ansible's own share of its run | %.0f %% |" % (100.0 * noop_s / ansible_s))


if __name__ == "__main__":
    main()
