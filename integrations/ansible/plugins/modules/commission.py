#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) qv418k-config developers. MIT licence (see the project's LICENSE).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: commission
short_description: Commission a host's rows of a QV418K-TR commissioning plan
description:
  - Runs C(qv418k-cli commission PLAN --json) on the managed host for the plan's rows that
    have a port (or only the rows named in I(tags)). The whole plan is checked first, and
    a plan with any problem sends nothing.
  - Each row's unit is read as found, only the frames whose settings differ are written,
    and the unit is read back as left. The task reports changed when a write frame was
    sent to any row's unit.
  - In check mode every row's unit is read and what would change is reported; no write
    frame is sent. In diff mode each row's settings before and after are shown.
  - A row that fails fails the task with the tool's reason for it; every row's result is
    returned in I(rows), with the honest sets (confirmed, refused, sent without an
    answer and so possibly applied, not sent).
version_added: "0.1.0"
options:
  plan:
    description:
      - The plan file on the managed host (CSV or JSON, as qv418k-cli takes it).
    type: path
    required: true
  tags:
    description:
      - Only these rows (by their C(tag)); by default every row with a port.
    type: list
    elements: str
extends_documentation_fragment:
  - qv418k.instruments.cli
  - qv418k.instruments.cli.change
author:
  - qv418k-config developers
"""

EXAMPLES = r"""
- name: This cabinet's rows of the site plan
  qv418k.instruments.commission:
    plan: /etc/qv418k/site-plan.csv
    tags: "{{ qv418k_tags }}"
    reason: "Commissioning, work order 4711"
"""

RETURN = r"""
rows:
  description:
    - One result per row, each with C(tag), C(row), C(port), C(result), C(changed),
      C(as_found), C(as_left), C(changes), C(confirmed), C(refused),
      C(sent_without_answer), C(not_sent) and C(frames), as the unit_settings module
      returns them for one unit.
  returned: when the plan was accepted
  type: list
  elements: dict
exit_status:
  description: qv418k-cli's exit status.
  returned: always
  type: int
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qv418k.instruments.plugins.module_utils.qv418k_cli import (
    change_spec, common_spec, cli_path, common_args, interpret_unit, reason_of, register_args, run_json, settings_text)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            plan=dict(type="path", required=True),
            tags=dict(type="list", elements="str"),
            **dict(common_spec(), **change_spec())
        ),
        supports_check_mode=True,
    )
    args = [cli_path(module), "commission", module.params["plan"], "--json"]
    for tag in module.params["tags"] or []:
        args += ["--only", tag]
    if module.check_mode:
        args.append("--dry-run")
    if module.params["all_frames"]:
        args.append("--all")
    args += register_args(module) + common_args(module)
    rc, answer, out, err = run_json(module, args)
    units = answer.get("units") if isinstance(answer, dict) else None
    if not isinstance(units, list):
        module.fail_json(msg="%s: %s" % (module.params["plan"], reason_of(rc, err)),
                         exit_status=rc, changed=False)
    rows = [interpret_unit(unit, err, module.check_mode) for unit in units]
    failed = [r for r in rows if r.get("failed")]
    result = dict(exit_status=rc, changed=any(r.get("changed") for r in rows))
    if module._diff:
        result["diff"] = [dict(before=settings_text(r.get("as_found")),
                               after=settings_text(r.get("after")),
                               before_header="%s as found" % r.get("tag", r.get("port")),
                               after_header="%s after" % r.get("tag", r.get("port")))
                          for r in rows if r.get("as_found") is not None]
    for r in rows:
        r.pop("after", None)
        r.pop("failed", None)
    result["rows"] = rows
    if failed:
        module.fail_json(msg="; ".join("%s: %s" % (r.get("tag", ""), r.get("msg", "")) for r in failed),
                         **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
