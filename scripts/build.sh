#!/usr/bin/env bash
# Configures (once) and builds mcp-tavrin with CMake and Ninja into build/.
# Arguments name the targets to build (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${TAVRIN_BUILD_DIR:-build}"
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja >/dev/null
ninja -C "$build_dir" "$@"
