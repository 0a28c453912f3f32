#!/usr/bin/env bash
# Cross-builds the Windows executable, mcp-tavrin.exe, with mingw-w64, and
# with it the Windows test programs, into a build directory of its own
# (default: build-windows); the executable lands in <build dir>/mcp-tavrin.exe.
# The libraries that need compiling are built once per machine, into a cache
# outside the clone (scripts/windows-deps.sh).
#   scripts/build-windows.sh [build dir] [ninja targets...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"
[ $# -eq 0 ] || shift
mkdir -p "$build"
build="$(cd "$build" && pwd)"

for tool in x86_64-w64-mingw32-g++-posix cmake ninja; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/deps.sh test installs it)" >&2; exit 2; }
done

deps="$("$root/scripts/windows-deps.sh" "$build")"
cmake -S "$root" -B "$build" -G Ninja -DTAVRIN_TESTS=ON -DTAVRIN_WINDOWS_DEPS="$deps" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
ninja -C "$build" "$@"
