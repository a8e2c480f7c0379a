#!/usr/bin/python3
"""Runs a program under the system-call filter of a systemd unit, as systemd would install it.

Usage: unit_seccomp.py UNIT PROGRAM [ARGS...]

The unit's SystemCallFilter= lines are applied in order (an allow list from the first one, "~"
lines taking calls away, later plain lines adding them back), groups expanded by systemd-analyze;
a call outside the result fails with the unit's SystemCallErrorNumber=. For a machine whose PID 1
is not systemd, where systemd-run cannot start a transient unit.
"""

import errno
import os
import subprocess
import sys

import seccomp


def expand(name, seen=None):
    """The system calls a name stands for: itself, or a group's members, recursively."""
    if not name.startswith("@"):
        return {name}
    seen = seen if seen is not None else set()
    if name in seen:
        return set()
    seen.add(name)
    out = set()
    listing = subprocess.run(["systemd-analyze", "syscall-filter", name], check=True,
                             capture_output=True, text=True).stdout
    for line in listing.splitlines()[1:]:
        entry = line.strip()
        if entry and not entry.startswith("#"):
            out |= expand(entry, seen)
    return out


def allowed(unit_path):
    calls, error = None, "EPERM"
    with open(unit_path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "SystemCallErrorNumber":
                error = value
            if key != "SystemCallFilter":
                continue
            deny = value.startswith("~")
            names = set()
            for word in value.lstrip("~").split():
                names |= expand(word)
            if calls is None:
                calls = set() if deny else names  # a deny list alone is not used here
            elif deny:
                calls -= names
            else:
                calls |= names
    return calls or set(), getattr(errno, error)


def main():
    calls, error = allowed(sys.argv[1])
    f = seccomp.SyscallFilter(defaction=seccomp.ERRNO(error))
    for name in sorted(calls):
        try:
            f.add_rule(seccomp.ALLOW, name)
        except (RuntimeError, ValueError):
            pass  # a call this architecture does not have
    f.load()
    os.execv(sys.argv[2], sys.argv[2:])


if __name__ == "__main__":
    main()
