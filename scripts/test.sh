#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors (the
# Linux build and mcp-tavrin.exe), and runs every test: unit tests, the Python
# round trips, the end-to-end tests with the official MCP client and
# conformance suite, and the Windows build's tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
build_dir="${TAVRIN_BUILD_DIR:-build}"
# Configured every time with the tests on: the build directory may have been
# made by scripts/serve.sh, which leaves them out.
cmake -S . -B "$build_dir" -G Ninja -DTAVRIN_TESTS=ON >/dev/null
TAVRIN_BUILD_DIR="$build_dir" scripts/build.sh
# The Windows executable is built here too, so a change that breaks it fails
# the run even before its tests under wine do.
scripts/build-windows.sh "$(cd "$build_dir" && pwd)/windows"
cd "$build_dir"
ctest --output-on-failure --timeout 900 -j "$(nproc)"
