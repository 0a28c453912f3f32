#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and
# runs every test: unit tests, the Python round trips and the end-to-end tests
# with the official MCP client and conformance suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --with-npm
scripts/build.sh
cd "${TAVRIN_BUILD_DIR:-build}"
ctest --output-on-failure --timeout 900 -j "$(nproc)"
