#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) qv418k-config developers. MIT licence (see the project's LICENSE).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: unit_info
short_description: Read a QV418K-TR unit's identification and settings
description:
  - Reads one unit on a port of the managed host with C(qv418k-cli read --identify),
    giving its identification (the Communication Test answer) and its 14 settings.
  - Only queries are sent; nothing on the unit changes, so the task never reports changed
    and runs the same in check mode.
version_added: "0.1.0"
options:
  port:
    description:
      - The unit's port on the managed host, as qv418k-cli takes it (C(/dev/ttyUSB0),
        C(COM3), C(socket://HOST:PORT), C(rfc2217://HOST:PORT)).
    type: str
    required: true
extends_documentation_fragment:
  - qv418k.instruments.cli
author:
  - qv418k-config developers
"""

EXAMPLES = r"""
- name: Read the unit on the first USB adapter
  qv418k.instruments.unit_info:
    port: /dev/ttyUSB0
  register: unit

- name: Show its MODBUS address
  ansible.builtin.debug:
    msg: "{{ unit.identification }} answers at address {{ unit.settings.address }}"
"""

RETURN = r"""
port:
  description: The port as given.
  returned: always
  type: str
identification:
  description: The unit's Communication Test answer.
  returned: success
  type: str
  sample: QV418K-TR SIM V1.0
settings:
  description: The 14 settings by their profile keys, as the unit answered them.
  returned: success
  type: dict
  sample: {"address": "001", "baud_rate": "9600", "parity": "None"}
read_at:
  description: When the unit was read (UTC, ISO 8601).
  returned: success
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qv418k.instruments.plugins.module_utils.qv418k_cli import (
    common_spec, cli_path, common_args, reason_of, run_json)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            port=dict(type="str", required=True),
            **common_spec()
        ),
        supports_check_mode=True,
    )
    port = module.params["port"]
    args = [cli_path(module), "read", "--port", port, "--identify"] + common_args(module)
    rc, profile, out, err = run_json(module, args)
    if rc != 0 or not isinstance(profile, dict):
        module.fail_json(msg="%s: %s" % (port, reason_of(rc, err)), port=port, exit_status=rc,
                         changed=False)
    module.exit_json(changed=False, port=port,
                     identification=profile.get("identification", ""),
                     settings=profile.get("settings", {}),
                     read_at=profile.get("read_at", ""))


if __name__ == "__main__":
    main()
