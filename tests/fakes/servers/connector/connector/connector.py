"""Stand-in of the connector: takes etc/connector.config.json as its only
argument, binds nothing, logs where it would dial and what it would forward
(never the token), and stays running until it is stopped."""

import json
import sys
import time

from standin_kit import failure_switch


def main():
    if len(sys.argv) != 2:
        print("connector: usage: connector.py <connector.config.json>", file=sys.stderr, flush=True)
        sys.exit(2)
    switch = failure_switch()
    if switch == "crash":
        print("connector: crashing at start as the failure switch asks", file=sys.stderr, flush=True)
        sys.exit(3)
    if switch.startswith("slow:"):
        time.sleep(float(switch[len("slow:"):]))
    try:
        with open(sys.argv[1], encoding="utf-8-sig") as handle:
            config = json.load(handle)
    except (OSError, ValueError) as error:
        print(f"connector: cannot read {sys.argv[1]}: {error}", file=sys.stderr, flush=True)
        sys.exit(2)
    token = "set" if config.get("token") else "missing"
    print(f"connector: would dial {config.get('relay_url') or '(no relay_url)'} (token {token})", flush=True)
    for relay_name, address in (config.get("servers") or {}).items():
        print(f"connector: would forward {relay_name} -> {address}", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
