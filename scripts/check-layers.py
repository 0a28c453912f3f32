#!/usr/bin/env python3
"""Refuses an include that points up the layers.

Each folder under src/ declares in its CMakeLists.txt the layers it may use:
tavrin_layer(<folder> DEPENDS <folder>...). A source file may include headers
of its own folder and of any layer its folder reaches through those
declarations, nothing else of the project; where ONLY_THROUGH names headers
for a pair of layers, only those of the lower one. Prints every offending
include with its file and line, and exits 1 when there is one.
"""
import pathlib
import re
import sys

DECLARATION = re.compile(r"tavrin_layer\(\s*(\w+)(?:\s+OWN_PCH)?((?:\s+DEPENDS(?:\s+\w+)+)?)\s*\)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"(([a-z_]+)/[^"]*)"', re.MULTILINE)

# The composition root registers the tools and serves their table, and that is
# all it takes from them: what an operator command does that a tool does too
# lives in operations/, below both, so a command never runs a tool's code.
ONLY_THROUGH = {("app", "tools"): {"tools/registration.h", "tools/tool.h"}}


def declared_layers(src: pathlib.Path) -> dict[str, set[str]]:
    layers: dict[str, set[str]] = {}
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        cmake = folder / "CMakeLists.txt"
        found = DECLARATION.search(cmake.read_text()) if cmake.exists() else None
        if not found or found.group(1) != folder.name:
            sys.exit(f"{folder}: no tavrin_layer({folder.name} ...) declaration in its CMakeLists.txt")
        layers[folder.name] = set(found.group(2).split()[1:])
    return layers


def reachable(layers: dict[str, set[str]]) -> dict[str, set[str]]:
    closure: dict[str, set[str]] = {}

    def visit(name: str, path: tuple[str, ...]) -> set[str]:
        if name in path:
            sys.exit("layers depend on each other in a circle: " + " -> ".join(path + (name,)))
        if name not in closure:
            below = set()
            for dependency in layers.get(name, ()):
                if dependency not in layers:
                    sys.exit(f"layer {name} names an unknown layer {dependency}")
                below |= {dependency} | visit(dependency, path + (name,))
            closure[name] = below
        return closure[name]

    for name in layers:
        visit(name, ())
    return closure


def offences(src: pathlib.Path, allowed: dict[str, set[str]]) -> list[str]:
    found = []
    for layer, below in sorted(allowed.items()):
        for source in sorted((src / layer).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            text = source.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                header, target = match.group(1), match.group(2)
                line = text.count("\n", 0, match.start()) + 1
                narrowed = ONLY_THROUGH.get((layer, target))
                if narrowed is not None and target in below and header not in narrowed:
                    found.append(f"{source.relative_to(src.parent)}:{line}: {layer} includes {header}, but takes "
                                 f"from {target}/ only {', '.join(sorted(narrowed))}")
                    continue
                if target == layer or target in below or target not in allowed:
                    continue
                found.append(f"{source.relative_to(src.parent)}:{line}: {layer} includes {target}/, "
                             f"which is not below it (it may use: {', '.join(sorted(below)) or 'nothing'})")
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    src = root / "src"
    allowed = reachable(declared_layers(src))
    found = offences(src, allowed)
    for line in found:
        print(line)
    print(f"# {len(allowed)} layers checked, {len(found)} include(s) pointing up")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
