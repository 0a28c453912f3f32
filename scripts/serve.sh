#!/usr/bin/env bash
# Installs what is missing, builds, and starts mcp-tavrin on a default stack
# root (streamable HTTP on 127.0.0.1:8772 unless told otherwise). Extra
# arguments go to mcp-tavrin, e.g. --transport sse --port 9000.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh mcp-tavrin
stack_root="${TAVRIN_STACK_ROOT:-$HOME/mcp-tavrin-stack}"
mkdir -p "$stack_root"
echo "# stack root: $stack_root" >&2
exec build/mcp-tavrin --stack-root "$stack_root" "$@"
