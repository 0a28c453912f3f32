#!/usr/bin/env python3
"""Writes a version into a built mcp-tavrin executable (Linux or Windows).

The executable keeps its version in one marked slot of its data: the marker
"mcp-tavrin:version-slot:", up to 64 bytes of version, NUL bytes to the end.
A release stamps its version into the executables the suite has tested
rather than compiling them again.

    scripts/stamp-version.py <executable> <version> [<output>]

Writes <output> (default: the executable itself) through a temporary file
and a rename, keeping the file's mode. Refuses a version with characters a
version does not need, one that does not fit, and an executable where the
marker does not occur exactly once.
"""
import os
import re
import sys
import tempfile

MARKER = b"mcp-tavrin:version-slot:"
CAPACITY = 64
VERSION_FORM = re.compile(r"[0-9A-Za-z][0-9A-Za-z.+~-]*\Z")


def stamp(data: bytes, version: str) -> bytes:
    if not VERSION_FORM.match(version) or len(version) > CAPACITY:
        raise ValueError(f"version {version!r}: use up to {CAPACITY} letters, digits and . + ~ -")
    first = data.find(MARKER)
    if first < 0:
        raise ValueError("no version slot in this file: is it an mcp-tavrin executable?")
    if data.find(MARKER, first + 1) >= 0:
        raise ValueError("the version slot marker occurs more than once; refusing to guess")
    start = first + len(MARKER)
    # The slot is the version area plus its terminating NUL; past it the
    # bytes belong to something else.
    slot = CAPACITY + 1
    if len(data) < start + slot:
        raise ValueError("the version slot is cut off")
    value = version.encode("ascii").ljust(slot, b"\0")
    return data[:start] + value + data[start + slot:]


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: scripts/stamp-version.py <executable> <version> [<output>]", file=sys.stderr)
        return 2
    source, version = argv[1], argv[2]
    output = argv[3] if len(argv) == 4 else source
    with open(source, "rb") as f:
        data = f.read()
    try:
        stamped = stamp(data, version)
    except ValueError as error:
        print(f"{source}: {error}", file=sys.stderr)
        return 1
    mode = os.stat(source).st_mode & 0o7777
    directory = os.path.dirname(os.path.abspath(output))
    fd, temporary = tempfile.mkstemp(prefix=".stamp-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(stamped)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
