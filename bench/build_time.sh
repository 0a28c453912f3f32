#!/usr/bin/env bash
# How long a newcomer waits: a fresh clone of this checkout built as
# scripts/serve.sh builds it (the program alone), then a rebuild after one
# tool's source file was touched, and the size of the executable. Packages
# must be installed already (scripts/deps.sh serve); nothing is started.
#   bench/build_time.sh [clone dir]      (default: a temporary directory)
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
clone="${1:-$(mktemp -d)/mcp-tavrin}"
rm -rf "$clone"
git clone -q "$source_dir" "$clone"
cd "$clone"

seconds() { local started=$SECONDS; "$@" >/dev/null; echo $((SECONDS - started)); }

cold=$(seconds bash -c 'cmake -S . -B build -G Ninja -DTAVRIN_TESTS=OFF && ninja -C build mcp-tavrin')
touch src/tools/shell/run_shell.cpp
warm=$(seconds ninja -C build mcp-tavrin)
size=$(stat -c %s build/mcp-tavrin)

printf 'fresh build of mcp-tavrin   %5d s\n' "$cold"
printf 'after touching one tool     %5d s\n' "$warm"
printf 'executable                  %5d MB\n' $((size / 1024 / 1024))
