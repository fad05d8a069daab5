#!/usr/bin/env python3
"""The qv418k.instruments collection as a fleet uses it: built with ansible-galaxy,
installed from its .tar.gz, documented for ansible-doc, and run by ansible-playbook
(connection local, several inventory hosts standing for several line PCs, each with its
own simulated units) against qv418k-cli."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet import Fleet  # noqa: E402

ARGS = None
SETTINGS = {
    "address": "005", "baud_rate": "19200", "parity": "Even", "output_variable": "0 AD1",
    "output_4ma": "04.00", "output_20ma": "20.00", "ad1_urv": "250.0", "ad1_lrv": "000.0",
    "ad1_start": "004.0", "ad2_urv": "050.0", "ad2_lrv": "000.0", "ad2_start": "000.0",
    "ad1_fine_tuning": "000", "ad2_fine_tuning": "000",
}
PLAYBOOK = """
- hosts: all
  gather_facts: false
  tasks:
    - name: the units hold the line profile
      qv418k.instruments.unit_settings:
        port: "{{ item }}"
        profile: "{{ qv418k_profile }}"
        cli: "{{ qv418k_cli }}"
        reason: fleet test
      loop: "{{ qv418k_ports }}"
"""


def install_collection(workdir):
    """ansible-galaxy build, then install from the .tar.gz into a private path."""
    out = os.path.join(workdir, "dist")
    subprocess.run(["ansible-galaxy", "collection", "build", ARGS.collection,
                    "--output-path", out], check=True, capture_output=True, text=True)
    tarballs = [f for f in os.listdir(out) if f.endswith(".tar.gz")]
    assert len(tarballs) == 1, tarballs
    path = os.path.join(workdir, "collections")
    subprocess.run(["ansible-galaxy", "collection", "install", os.path.join(out, tarballs[0]),
                    "-p", path], check=True, capture_output=True, text=True)
    return path


class Collection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="qv418k-ansible-")
        cls.collections = install_collection(cls.workdir)
        cls.env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=cls.collections,
                       ANSIBLE_LOCAL_TEMP=os.path.join(cls.workdir, "tmp"),
                       ANSIBLE_HOME=os.path.join(cls.workdir, "home"),
                       ANSIBLE_NOCOLOR="1", ANSIBLE_HOST_KEY_CHECKING="False",
                       ANSIBLE_RETRY_FILES_ENABLED="False")
        cls.profile = os.path.join(cls.workdir, "line.json")
        with open(cls.profile, "w") as f:
            json.dump({"format": "qv418k-profile", "version": 1, "model": "QV418K-TR",
                       "settings": SETTINGS}, f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def playbook(self, inventory, text, *options, callback="json"):
        path = os.path.join(self.workdir, "play.yml")
        with open(path, "w") as f:
            f.write(text)
        env = dict(self.env, ANSIBLE_STDOUT_CALLBACK=callback)
        run = subprocess.run(["ansible-playbook", "-i", inventory, path, "--forks", "4",
                              "-e", "qv418k_cli=%s" % ARGS.cli,
                              "-e", "qv418k_profile=%s" % self.profile] + list(options),
                             env=env, capture_output=True, text=True, timeout=300)
        if callback != "json":
            return run, None
        try:
            return run, json.loads(run.stdout)
        except ValueError:
            self.fail("ansible-playbook printed no JSON:\n%s\n%s" % (run.stdout, run.stderr))

    @staticmethod
    def unit_results(report):
        """{host: [result of each unit]} of the play's first task."""
        task = report["plays"][0]["tasks"][0]
        return {host: r.get("results", [r]) for host, r in task["hosts"].items()}

    def test_every_module_is_documented(self):
        modules = sorted(f[:-3] for f in os.listdir(
            os.path.join(ARGS.collection, "plugins", "modules")) if f.endswith(".py"))
        self.assertIn("unit_settings", modules)
        for name in modules:
            with self.subTest(module=name):
                doc = subprocess.run(["ansible-doc", "--json", "qv418k.instruments." + name],
                                     env=self.env, capture_output=True, text=True)
                self.assertEqual(doc.returncode, 0, doc.stderr)
                parsed = json.loads(doc.stdout)["qv418k.instruments." + name]
                self.assertTrue(parsed["doc"]["short_description"])
                self.assertTrue(parsed["examples"].strip())
                self.assertTrue(parsed["return"])

    def test_setting_keys_are_the_tools(self):
        # The collection names the settings itself (to lay out a diff, to write an inline
        # profile): they must be the tool's keys, in its order, as a profile read from a
        # unit lists them.
        sys.path.insert(0, os.path.join(ARGS.collection, "plugins", "module_utils"))
        try:
            import qv418k_cli
        finally:
            sys.path.pop(0)
        fleet = Fleet(ARGS.sim, hosts=1, per_host=1)
        try:
            run = subprocess.run([ARGS.cli, "read", "--port", fleet.units()[0].port],
                                 capture_output=True, text=True, timeout=60)
        finally:
            fleet.stop()
        self.assertEqual(run.returncode, 0, run.stderr)
        read = json.loads(run.stdout, object_pairs_hook=lambda pairs: pairs)
        settings = dict(read)["settings"]
        self.assertEqual(tuple(key for key, _ in settings), qv418k_cli.SETTING_KEYS)

    def test_offline_sanity(self):
        # ansible-test's sanity tests that need no download (the others install their
        # requirements with pip, which this machine cannot reach).
        root = os.path.join(self.workdir, "sanity", "ansible_collections", "qv418k")
        shutil.copytree(ARGS.collection, os.path.join(root, "instruments"),
                        ignore=shutil.ignore_patterns("*.tar.gz"))
        tests = ["compile", "empty-init", "future-import-boilerplate", "line-endings",
                 "metaclass-boilerplate", "no-assert", "no-smart-quotes", "shebang",
                 "symlinks", "use-argspec-type-path", "no-illegal-filenames"]
        command = ["ansible-test", "sanity", "--python", "%d.%d" % sys.version_info[:2]]
        for name in tests:
            command += ["--test", name]
        run = subprocess.run(command, cwd=os.path.join(root, "instruments"), env=self.env,
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])

    def test_fleet_check_diff_then_apply_then_unchanged(self):
        fleet = Fleet(ARGS.sim, hosts=3, per_host=2)
        try:
            inventory = fleet.inventory()
            # Check mode with diff: every unit would change, nothing is written.
            run, report = self.playbook(inventory, PLAYBOOK, "--check", "--diff")
            self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr)
            for host, results in self.unit_results(report).items():
                for r in results:
                    self.assertTrue(r["changed"], (host, r))
                    after = r["diff"]["after"] if isinstance(r["diff"], dict) else r["diff"][0]["after"]
                    self.assertIn("ad1_urv: 250.0", after)
            for unit in fleet.units():
                self.assertEqual(unit.write_frames(), [], unit.name)
            # One unit refuses its next write: only its host fails, with the reason.
            refusing = fleet.hosts["line03"][1]
            refusing.command("refuse")
            run, report = self.playbook(inventory, PLAYBOOK)
            stats = report["stats"]
            self.assertEqual(stats["line01"]["failures"], 0, report)
            self.assertEqual(stats["line02"]["failures"], 0, report)
            self.assertEqual(stats["line03"]["failures"], 1, report)
            results = self.unit_results(report)
            for host in ("line01", "line02"):
                for r in results[host]:
                    self.assertTrue(r["changed"], r)
                    self.assertEqual(r["as_left"]["ad1_urv"], "250.0", r)
            failed = [r for r in results["line03"] if r.get("failed")]
            self.assertEqual(len(failed), 1, results["line03"])
            self.assertIn(refusing.port, failed[0]["msg"])
            self.assertIn("refused", failed[0]["msg"])
            self.assertTrue(failed[0]["refused"], failed[0])
            # Run again: what holds the profile is unchanged and gets no write frame; the
            # unit that refused gets what it still lacks.
            before = {u.name: len(u.write_frames()) for u in fleet.units()}
            run, report = self.playbook(inventory, PLAYBOOK)
            self.assertEqual(run.returncode, 0, run.stdout[-3000:])
            for host, results in self.unit_results(report).items():
                for r in results:
                    self.assertEqual(r["changed"], r["port"] == refusing.port, (host, r))
            for unit in fleet.units():
                if unit is not refusing:
                    self.assertEqual(len(unit.write_frames()), before[unit.name], unit.name)
            self.assertGreater(len(refusing.write_frames()), before[refusing.name])
            # The reason given to the module stands in the register with each change.
            history = subprocess.run([ARGS.cli, "history", "--json", "--port",
                                      fleet.hosts["line01"][0].port],
                                     capture_output=True, text=True, env=self.env)
            self.assertEqual(history.returncode, 0, history.stderr)
            self.assertIn("fleet test", history.stdout)
        finally:
            fleet.stop()

    def test_commission_a_hosts_rows_of_a_plan(self):
        fleet = Fleet(ARGS.sim, hosts=2, per_host=2)
        try:
            plan = os.path.join(fleet.folder, "site-plan.csv")
            rows, tags_of = [], {}
            for h, (host, units) in enumerate(sorted(fleet.hosts.items())):
                for u, unit in enumerate(units):
                    tag = "LT-%d0%d" % (h + 1, u + 1)
                    tags_of.setdefault(host, []).append(tag)
                    rows.append('%s,%s,%s,%03d,%s' % (tag, unit.port, self.profile,
                                                      10 * h + u + 1, "%05.1f" % (100 + 25 * u)))
            # Each line PC has its own copy of the site plan (one process per plan file).
            for host in fleet.hosts:
                with open(plan + "." + host, "w") as f:
                    f.write("tag,port,profile,address,ad1_urv\n" + "\n".join(rows) + "\n")
            inventory = fleet.inventory(lambda host: {"qv418k_tags": tags_of[host],
                                                      "qv418k_plan": plan + "." + host})
            play = """
- hosts: all
  gather_facts: false
  tasks:
    - qv418k.instruments.commission:
        plan: "{{ qv418k_plan }}"
        tags: "{{ qv418k_tags }}"
        cli: "{{ qv418k_cli }}"
"""
            run, report = self.playbook(inventory, play, "--check", "--diff")
            self.assertEqual(run.returncode, 0, run.stdout[-3000:])
            for unit in fleet.units():
                self.assertEqual(unit.write_frames(), [], unit.name)
            run, report = self.playbook(inventory, play)
            self.assertEqual(run.returncode, 0, run.stdout[-3000:])
            for host, results in self.unit_results(report).items():
                r = results[0]
                self.assertTrue(r["changed"], r)
                self.assertEqual(sorted(row["tag"] for row in r["rows"]), sorted(tags_of[host]))
                for row in r["rows"]:
                    self.assertEqual(row["result"], "changed", row)
            self.assertEqual(fleet.hosts["line02"][1].command("show").count("address=012"), 1)
            run, report = self.playbook(inventory, play)
            for host, results in self.unit_results(report).items():
                self.assertFalse(results[0]["changed"], results[0])
        finally:
            fleet.stop()

    def test_an_unplugged_unit_fails_only_its_host(self):
        fleet = Fleet(ARGS.sim, hosts=2, per_host=1)
        try:
            gone = fleet.hosts["line02"][0]
            gone.stop()
            inventory = fleet.inventory()
            run, report = self.playbook(inventory, PLAYBOOK)
            self.assertEqual(report["stats"]["line01"]["failures"], 0, report)
            self.assertEqual(report["stats"]["line02"]["failures"], 1, report)
            failed = self.unit_results(report)["line02"][0]
            self.assertIn(gone.port, failed["msg"])
            self.assertFalse(failed["changed"], failed)
        finally:
            fleet.stop()

    def test_unit_info_reads_without_writing(self):
        fleet = Fleet(ARGS.sim, hosts=1, per_host=1)
        try:
            unit = fleet.units()[0]
            unit.command("set ad1urv 123.0")
            play = """
- hosts: all
  gather_facts: false
  tasks:
    - qv418k.instruments.unit_info:
        port: "{{ qv418k_ports[0] }}"
        cli: "{{ qv418k_cli }}"
"""
            run, report = self.playbook(fleet.inventory(), play)
            self.assertEqual(run.returncode, 0, run.stdout[-3000:])
            r = self.unit_results(report)["line01"][0]
            self.assertFalse(r["changed"])
            self.assertEqual(r["settings"]["ad1_urv"], "123.0")
            self.assertTrue(r["identification"])
            self.assertEqual(unit.write_frames(), [])
        finally:
            fleet.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--collection", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
