#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) qv418k-config developers. MIT licence (see the project's LICENSE).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: unit_settings
short_description: Make a QV418K-TR unit hold a profile's settings
description:
  - Runs C(qv418k-cli apply --json) on the managed host. The unit is read as found, only
    the write frames whose settings differ are sent, and the unit is read back and
    compared as left.
  - The task reports changed only when a write frame was sent. A unit that already holds
    the settings is left alone and reported unchanged.
  - In check mode the unit is read and the settings that would change are reported; no
    write frame is sent.
  - In diff mode the settings before and after are shown, one line per setting.
  - A failure fails the host's task with the tool's own reason and the honest sets of
    settings. C(confirmed) were answered OK, C(refused) were answered otherwise,
    C(sent_without_answer) may have been applied, and C(not_sent) were not sent.
    When anything may have been applied the failed task also reports changed.
version_added: "0.1.0"
options:
  port:
    description:
      - The unit's port on the managed host, as qv418k-cli takes it (C(/dev/ttyUSB0),
        C(COM3), C(socket://HOST:PORT), C(rfc2217://HOST:PORT)).
    type: str
    required: true
  profile:
    description:
      - A profile file on the managed host (the files C(qv418k-cli read) writes).
      - One of I(profile) and I(settings) is required.
    type: path
  settings:
    description:
      - The settings inline, by their profile keys (C(address), C(baud_rate), C(parity),
        C(output_variable), C(output_4ma), C(output_20ma), C(ad1_urv), C(ad1_lrv),
        C(ad1_start), C(ad2_urv), C(ad2_lrv), C(ad2_start), C(ad1_fine_tuning),
        C(ad2_fine_tuning)), each as the text the unit takes (C(address=005)).
      - All 14 are needed, as in a profile file; qv418k-cli checks every value before
        anything is sent.
    type: dict
extends_documentation_fragment:
  - qv418k.instruments.cli
  - qv418k.instruments.cli.change
author:
  - qv418k-config developers
"""

EXAMPLES = r"""
- name: Every cabinet unit holds the line profile
  qv418k.instruments.unit_settings:
    port: "{{ item.port }}"
    profile: /etc/qv418k/line.json
    reason: "Commissioning, work order {{ work_order }}"
  loop: "{{ qv418k_units }}"

- name: One unit, settings inline
  qv418k.instruments.unit_settings:
    port: /dev/ttyUSB0
    settings:
      address: "005"
      baud_rate: "19200"
      parity: Even
      output_variable: "0 AD1"
      output_4ma: "04.00"
      output_20ma: "20.00"
      ad1_urv: "250.0"
      ad1_lrv: "000.0"
      ad1_start: "004.0"
      ad2_urv: "050.0"
      ad2_lrv: "000.0"
      ad2_start: "000.0"
      ad1_fine_tuning: "000"
      ad2_fine_tuning: "000"
"""

RETURN = r"""
port:
  description: The port as given.
  returned: always
  type: str
as_found:
  description: The unit's settings as read before anything was sent.
  returned: when the unit was read
  type: dict
as_left:
  description: The unit's settings as read back after the write.
  returned: when the unit was written and read back
  type: dict
changes:
  description: The settings that differ (or differed) as found, each with C(key), C(old) (as found) and C(new) (as meant).
  returned: when the unit was read
  type: list
  elements: dict
confirmed:
  description: Settings whose write frame the unit answered OK.
  returned: when frames were sent
  type: list
  elements: str
refused:
  description: Settings whose write frame the unit answered otherwise (with the answer).
  returned: when frames were sent
  type: list
  elements: str
sent_without_answer:
  description: Settings whose frame left without an answer; they may have been applied.
  returned: when frames were sent
  type: list
  elements: str
not_sent:
  description: Settings whose frame was not sent.
  returned: when frames were meant to be sent
  type: list
  elements: str
result:
  description:
    - The tool's outcome for the unit, one of C(unchanged), C(changed) (written and read
      back equal), C(would_change) (check mode), C(differs) (a frame refused or the
      read-back differs), C(may_have_been_applied), C(unverified), C(failed) (nothing
      written), C(interrupted).
  returned: always
  type: str
exit_status:
  description: qv418k-cli's exit status (its manual page lists them).
  returned: always
  type: int
frames:
  description: Each write frame sent, with its settings, its fate and the unit's answer.
  returned: when the unit was read
  type: list
  elements: dict
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qv418k.instruments.plugins.module_utils.qv418k_cli import (
    change_spec, common_spec, apply_args, cli_path, interpret_apply, run_json, settings_text, write_inline_profile)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            port=dict(type="str", required=True),
            profile=dict(type="path"),
            settings=dict(type="dict"),
            **dict(common_spec(), **change_spec())
        ),
        required_one_of=[("profile", "settings")],
        mutually_exclusive=[("profile", "settings")],
        supports_check_mode=True,
    )
    port = module.params["port"]
    inline = None
    profile = module.params["profile"]
    if module.params["settings"] is not None:
        try:
            inline = write_inline_profile(module.params["settings"])
        except ValueError as error:
            module.fail_json(msg=str(error), port=port, changed=False)
        profile = inline
    try:
        args = apply_args(module, cli_path(module), profile, port)
        rc, answer, out, err = run_json(module, args)
    finally:
        if inline:
            os.unlink(inline)
    result = interpret_apply(port, rc, answer, err, module.check_mode)
    if module._diff and result.get("as_found") is not None:
        result["diff"] = dict(before=settings_text(result.get("as_found")),
                              after=settings_text(result.get("after") or {}),
                              before_header="%s as found" % port,
                              after_header="%s as left" % port if not module.check_mode
                              else "%s as it would be" % port)
    result.pop("after", None)
    if result.pop("failed", False):
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
