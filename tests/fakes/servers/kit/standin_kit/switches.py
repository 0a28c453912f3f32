"""Failure switches: a test makes a stand-in crash at start, start slowly, or
bind another address than it was given, through the environment variable
STANDIN_FAIL or the file `standin.fail` in the server's working directory
(the variable wins). Values: "crash", "slow:<seconds>", "bind:<address>"."""

import os
import sys
import time

SWITCH_VARIABLE = "STANDIN_FAIL"
SWITCH_FILE = "standin.fail"


def failure_switch():
    """The switch text, or "" when none is set."""
    value = os.environ.get(SWITCH_VARIABLE, "").strip()
    if value:
        return value
    try:
        with open(SWITCH_FILE, encoding="utf-8") as handle:
            return handle.read().strip()
    except OSError:
        return ""


def apply_start_switches(name, host):
    """Acts on the switch at start and gives the address to bind: crash exits
    with 3 after saying why, slow sleeps first, bind replaces the host."""
    switch = failure_switch()
    if switch == "crash":
        print(f"{name}: crashing at start as the failure switch asks", file=sys.stderr, flush=True)
        sys.exit(3)
    if switch.startswith("slow:"):
        seconds = float(switch[len("slow:"):])
        print(f"{name}: starting slowly ({seconds:g}s)", flush=True)
        time.sleep(seconds)
    if switch.startswith("bind:"):
        other = switch[len("bind:"):]
        print(f"{name}: binding {other} instead of {host}", flush=True)
        return other
    return host
