# -*- coding: utf-8 -*-
# Copyright (c) qv418k-config developers. MIT licence (see the project's LICENSE).

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    """Options every module of the collection shares, and those of the modules that
    change units (the register's who, why and where)."""

    DOCUMENTATION = r"""
options:
  timeout:
    description:
      - Milliseconds to wait for each complete answer (and to open the port).
    type: int
  cli:
    description:
      - The qv418k-cli program on the managed host; by default the one on PATH.
    type: str
    default: qv418k-cli
notes:
  - Needs qv418k-config installed on the managed host.
"""

    CHANGE = r"""
options:
  all_frames:
    description:
      - Send every write frame, not only those whose settings differ.
    type: bool
    default: false
  reason:
    description:
      - Why the change is made; kept with the change in the register.
    type: str
  operator:
    description:
      - Who makes the change; kept in the register (by default the account running the
        tool).
    type: str
  register:
    description:
      - The register the change is recorded in (a file, or a C(postgresql://) URL); by
        default the user's own.
    type: str
  no_register:
    description:
      - Work without a register; the result says so.
    type: bool
    default: false
notes:
  - Supports check mode and diff mode.
"""
