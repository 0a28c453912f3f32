#!/usr/bin/env bash
# Installs what building and running needs (nothing of the tests), builds the
# program, and starts mcp-tavrin on a default stack root (streamable HTTP on
# 127.0.0.1:8772 unless told otherwise). Extra arguments go to mcp-tavrin,
# e.g. --transport sse --port 9000.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh serve
build_dir="${TAVRIN_BUILD_DIR:-build}"
# A build directory configured here leaves the tests out, so GoogleTest need
# not be installed; scripts/test.sh turns them on in the same directory.
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja -DTAVRIN_TESTS=OFF >/dev/null
TAVRIN_BUILD_DIR="$build_dir" scripts/build.sh mcp-tavrin
stack_root="${TAVRIN_STACK_ROOT:-$HOME/mcp-tavrin-stack}"
mkdir -p "$stack_root"
echo "# stack root: $stack_root" >&2
exec "$build_dir/mcp-tavrin" --stack-root "$stack_root" "$@"
