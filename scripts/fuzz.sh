#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (the first of Debian's clangs whose
# std::source_location works with its C++ library) into <build>/fuzz and runs
# each fuzzer (the sandbox's path gate, run_shell's word grammar) for a bounded
# time (default 60 s each) on its corpus kept in tests/fuzz/corpus/<name>. New inputs it finds go to a temporary directory,
# so the kept corpus changes only when someone copies a finding into it.
# Only what the fuzz target links is built.
#   scripts/fuzz.sh [build dir] [seconds | --build-only]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build/fuzz}"
seconds="${2:-60}"
if [ ! -f "$build_dir/build.ninja" ]; then
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$build_dir" -G Ninja -DTAVRIN_FUZZ=ON -DTAVRIN_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build_dir" sandbox_fuzz shell_words_fuzz
[ "$seconds" != --build-only ] || exit 0
findings="$(mktemp -d)"
trap 'rm -rf "$findings"' EXIT
# The fuzzer writes a crashing input into the working directory: keep it in
# the build directory, where a failed run leaves it for whoever looks.
cd "$build_dir"
# Each round writes files; on a memory file system that costs no disk flushes.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
for fuzzer in sandbox shell_words; do
  mkdir -p "$findings/$fuzzer"
  ./tests/fuzz/${fuzzer}_fuzz "$findings/$fuzzer" "$OLDPWD/tests/fuzz/corpus/$fuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
done
