# -*- coding: utf-8 -*-
# Copyright (c) qv418k-config developers. MIT licence (see the project's LICENSE).
"""Runs qv418k-cli on the managed host and turns its exit status and JSON into Ansible
results. The tool decides everything about the instrument (which values it takes, how they
compare, what reached the unit); this file only carries its answer over, so a fleet gets the
same honest results as one PC."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import tempfile

# qv418k-cli's documented exit statuses (its manual page, "EXIT STATUS").
EXIT_DONE = 0
EXIT_DIFFERS = 1
EXIT_USAGE = 2
EXIT_PORT = 3
EXIT_NO_ANSWER = 4
EXIT_CHANGED = 5
EXIT_MAY_HAVE_BEEN_APPLIED = 6
EXIT_INTERRUPTED = 130

EXIT_WORDS = {
    EXIT_DIFFERS: "the unit's settings differ from the profile after the write",
    EXIT_USAGE: "refused before anything was sent (usage, profile or register)",
    EXIT_PORT: "the port could not be opened or was lost",
    EXIT_NO_ANSWER: "no complete answer in time, or one whose values cannot be used",
    EXIT_MAY_HAVE_BEEN_APPLIED: "a frame went unanswered; the unit may hold it",
    EXIT_INTERRUPTED: "interrupted",
}

# The 14 settings' profile keys, in the window's order: used only to lay out the diff
# and to write an inline profile; the tool itself checks every value. The collection's
# test compares them with the keys of a profile the tool reads from a unit.
SETTING_KEYS = (
    "address", "baud_rate", "parity", "output_variable", "output_4ma", "output_20ma",
    "ad1_urv", "ad1_lrv", "ad1_start", "ad2_urv", "ad2_lrv", "ad2_start",
    "ad1_fine_tuning", "ad2_fine_tuning",
)


def common_spec():
    """The options every module takes (documented in the doc fragment qv418k.instruments.cli)."""
    return dict(timeout=dict(type="int"), cli=dict(type="str", default="qv418k-cli"))


def change_spec():
    """The options of the modules that change units (fragment qv418k.instruments.cli.change)."""
    return dict(all_frames=dict(type="bool", default=False), reason=dict(type="str"),
                operator=dict(type="str"), register=dict(type="str"),
                no_register=dict(type="bool", default=False))


def cli_path(module):
    """The qv418k-cli to run: the `cli` option, else the one on PATH."""
    given = module.params.get("cli")
    if given and os.sep in given:
        return given
    found = module.get_bin_path(given or "qv418k-cli", required=False)
    if not found:
        module.fail_json(msg="qv418k-cli was not found on the managed host; install "
                             "qv418k-config there or give its path in the 'cli' option")
    return found


def common_args(module):
    """Options every verb shares that the module exposes."""
    args = []
    if module.params.get("timeout"):
        args += ["--timeout", str(module.params["timeout"])]
    return args


def register_args(module):
    """Where the change is recorded: the register, or explicitly none."""
    args = []
    if module.params.get("no_register"):
        args.append("--no-register")
    elif module.params.get("register"):
        args += ["--register", module.params["register"]]
    if module.params.get("operator"):
        args += ["--operator", module.params["operator"]]
    if module.params.get("reason"):
        args += ["--reason", module.params["reason"]]
    return args


def run_json(module, args):
    """Runs the tool; returns (rc, parsed JSON or None, stdout, stderr)."""
    rc, out, err = module.run_command(args, check_rc=False, environ_update={"LC_ALL": "C.UTF-8"})
    parsed = None
    text = out.strip()
    if text:
        try:
            parsed = json.loads(text)
        except ValueError:
            parsed = None
    return rc, parsed, out, err


def reason_of(rc, err):
    """The tool's own words for a failure (its last stderr lines), else the exit status's."""
    lines = [line for line in (err or "").splitlines() if line.strip()]
    if lines:
        return "\n".join(lines[-5:])
    return EXIT_WORDS.get(rc, "qv418k-cli exited with status %s" % rc)


def write_inline_profile(settings):
    """An inline `settings` dict written as a profile file for the tool; returns its path.
    Values are passed as the text the user gave: the tool checks them."""
    unknown = sorted(set(settings) - set(SETTING_KEYS))
    if unknown:
        raise ValueError("unknown setting(s): %s; the settings are %s"
                         % (", ".join(unknown), ", ".join(SETTING_KEYS)))
    profile = {
        "format": "qv418k-profile",
        "version": 1,
        "model": "QV418K-TR",
        "settings": dict((k, str(v)) for k, v in settings.items()),
    }
    fd, path = tempfile.mkstemp(prefix="qv418k-", suffix=".json")
    with os.fdopen(fd, "w") as handle:
        json.dump(profile, handle)
    return path


def settings_text(settings):
    """Settings as 'key: value' lines in the window's order, for Ansible's diff."""
    if not settings:
        return ""
    lines = ["%s: %s" % (k, settings[k]) for k in SETTING_KEYS if k in settings]
    lines += ["%s: %s" % (k, v) for k, v in sorted(settings.items()) if k not in SETTING_KEYS]
    return "\n".join(lines) + "\n"


def apply_args(module, cli, profile, port):
    """The command line of `qv418k-cli apply` for one unit."""
    args = [cli, "apply", profile, "--port", port, "--json"]
    if module.check_mode:
        args.append("--dry-run")
    if module.params.get("all_frames"):
        args.append("--all")
    return args + register_args(module) + common_args(module)


def unit_answer(answer, port):
    """The tool's JSON object for `port`: apply prints {"units": [...]} with one object per
    unit."""
    units = answer.get("units") if isinstance(answer, dict) else None
    if not isinstance(units, list):
        return None
    for item in units:
        if isinstance(item, dict) and item.get("port") == port:
            return item
    return units[0] if len(units) == 1 and isinstance(units[0], dict) else None


SET_NAMES = ("confirmed", "refused", "sent_without_answer", "not_sent")


def interpret_apply(port, rc, answer, err, check_mode):
    """Ansible's result for the one unit of an `apply` run (see interpret_unit)."""
    unit = unit_answer(answer, port)
    if unit is None:
        return dict(port=port, exit_status=rc, result="failed", failed=True, changed=False,
                    msg="%s: %s" % (port, reason_of(rc, err)), after={})
    return interpret_unit(unit, err, check_mode)


def interpret_unit(unit, err, check_mode):
    """Ansible's result for one unit of apply's or commission's JSON (with the unit's own
    exit status), keeping apart what the tool keeps apart:
    - unchanged (exit 0): ok;
    - changed (exit 5: written, read back equal): changed;
    - check mode (--dry-run): "would_change" (exit 1) is changed, "unchanged" ok, and
      nothing was sent either way;
    - anything else fails the task with the tool's reason; it reports changed when a frame
      reached the unit or may have (the tool's own "changed"), and the sets say which
      settings were confirmed, refused, sent without an answer (may have been applied) or
      not sent."""
    port = unit.get("port", "")
    rc = unit.get("exit_status")
    outcome = unit.get("outcome")
    result = dict(port=port, exit_status=rc, result=outcome or "failed")
    for key in ("as_found", "as_left", "frames", "tag", "row"):
        if unit.get(key) is not None:
            result[key] = unit[key]
    result["changes"] = [dict(key=c.get("key"), old=c.get("found"), new=c.get("meant"))
                         for c in unit.get("to_change") or [] if isinstance(c, dict)]
    for name in SET_NAMES:
        if name in unit:
            result[name] = unit[name]
    # What the unit would hold (check mode) or holds (a real run) after this task.
    after = dict(unit.get("as_found") or {})
    for change in result["changes"]:
        after[change["key"]] = change["new"]
    if not check_mode and unit.get("as_left"):
        after = unit["as_left"]
    result["after"] = after
    if check_mode and outcome in ("unchanged", "would_change") and rc in (EXIT_DONE, EXIT_DIFFERS):
        result["changed"] = outcome == "would_change"
        return result
    if (rc, outcome) in ((EXIT_DONE, "unchanged"), (EXIT_CHANGED, "changed")):
        result["changed"] = outcome == "changed"
        return result
    result["failed"] = True
    result["changed"] = bool(unit.get("changed", False))
    reason = unit.get("error") or reason_of(rc, err)
    if outcome:
        reason = "%s: %s" % (outcome.replace("_", " "), reason)
    refused = [f for f in unit.get("frames") or [] if f.get("fate") == "refused"]
    if refused:
        reason += "; refused: %s" % ", ".join(
            "%s (answered %s)" % (" ".join(f.get("keys", [])), f.get("answer")) for f in refused)
    if result.get("sent_without_answer"):
        reason += "; sent without an answer, may have been applied: %s" % ", ".join(
            result["sent_without_answer"])
    result["msg"] = "%s: %s" % (port, reason)
    return result
