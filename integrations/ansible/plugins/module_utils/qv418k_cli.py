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
EXIT_INTERRUPTED = 130

EXIT_WORDS = {
    EXIT_DIFFERS: "the unit's settings differ from the profile after the write",
    EXIT_USAGE: "refused before anything was sent (usage, profile or register)",
    EXIT_PORT: "the port could not be opened or was lost",
    EXIT_NO_ANSWER: "no complete answer in time, or one whose values cannot be used",
    EXIT_INTERRUPTED: "interrupted",
}

# The 14 settings' profile keys, in the window's order: used only to lay out the diff
# and to write an inline profile; the tool itself checks every value.
SETTING_KEYS = (
    "address", "baud_rate", "parity", "output_variable", "output_4ma", "output_20ma",
    "ad1_urv", "ad1_lrv", "ad1_start", "ad2_urv", "ad2_lrv", "ad2_start",
    "ad1_fine_tuning", "ad2_fine_tuning",
)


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
    return EXIT_WORDS.get(rc, "qv418k-cli exited with status %d" % rc)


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
    """The tool's JSON object for `port` (it prints one object per unit)."""
    if isinstance(answer, list):
        for item in answer:
            if isinstance(item, dict) and item.get("port") == port:
                return item
        return answer[0] if len(answer) == 1 and isinstance(answer[0], dict) else None
    return answer if isinstance(answer, dict) else None


SET_NAMES = ("confirmed", "refused", "sent_without_answer", "not_sent")


def interpret_apply(port, rc, answer, err, check_mode):
    """Ansible's result for one unit from apply's exit status and JSON. Keeps the
    difference between unchanged, changed, may have been applied and failed:
    - exit 0, nothing sent: ok (changed false);
    - exit 0, frames sent and verified: changed;
    - any other exit: failed, with the tool's reason; changed when a frame reached the
      unit or may have (confirmed, refused or sent without an answer)."""
    unit = unit_answer(answer, port) or {}
    result = dict(port=port, rc=rc)
    for key in ("as_found", "as_left", "changes", "answers", "result", "identification"):
        if key in unit:
            result[key] = unit[key]
    sets = unit.get("sets", unit)
    for name in SET_NAMES:
        if name in sets:
            result[name] = sets[name]
    sent = any(result.get(name) for name in ("confirmed", "refused", "sent_without_answer"))
    # What the unit would hold (check mode) or holds (a real run) after this task.
    after = dict(unit.get("as_found") or {})
    for change in unit.get("changes") or []:
        if isinstance(change, dict) and "key" in change and "new" in change:
            after[change["key"]] = change["new"]
    if not check_mode and unit.get("as_left"):
        after = unit["as_left"]
    result["after"] = after
    if rc == EXIT_DONE and unit:
        result["changed"] = bool(unit.get("changed", sent))
        if check_mode:
            result["changed"] = bool(unit.get("changes"))
        result.setdefault("result", "unchanged" if not result["changed"] else "changed")
        return result
    result["failed"] = True
    result["changed"] = sent
    reason = unit.get("message") or reason_of(rc, err)
    if result.get("sent_without_answer"):
        reason += "; sent without an answer, may have been applied: %s" % ", ".join(
            result["sent_without_answer"])
    if result.get("refused"):
        reason += "; refused: %s" % ", ".join(result["refused"])
    result["msg"] = "%s: %s" % (port, reason)
    return result
