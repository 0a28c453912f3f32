#!/usr/bin/env bash
# The libFuzzer targets (tests/fuzz): each reader of input this program did
# not write itself, built with clang 16 (the first of Debian's clangs whose
# std::source_location works with its C++ library), AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build directory of its own.
#
#   scripts/fuzz.sh build                 builds every target
#   scripts/fuzz.sh <target> <seconds>    fuzzes one target for that long
#   scripts/fuzz.sh all <seconds>         fuzzes each target for that long
#   scripts/fuzz.sh replay <target|all>   runs each input of the corpus once
#   scripts/fuzz.sh list                  names the targets
#
# A run draws a fresh random seed unless TAVRIN_FUZZ_SEED names one; the
# suite's short runs name one, so that a run CI fails repeats on any machine
# with the same command, while the runs by hand explore anew each time.
#
# The build directory is $TAVRIN_FUZZ_BUILD_DIR, else build/fuzz. Fuzzing and
# replaying build the target first unless TAVRIN_FUZZ_NO_BUILD is set (the
# suite sets it: the fuzz build is a phase of its own there). The corpus of
# a target is tests/fuzz/corpus/<target>; new inputs a run finds go to a
# temporary directory, so the kept corpus changes only when someone copies a
# finding into it (minimised: see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build_dir="${TAVRIN_FUZZ_BUILD_DIR:-build/fuzz}"

usage() {
  grep '^#   scripts/fuzz.sh' "$0" | sed 's/^# *//' >&2
  exit 2
}

targets() {
  local corpus
  for corpus in "$root"/tests/fuzz/corpus/*/; do basename "$corpus"; done
}

configure() {
  if [ ! -f "$build_dir/build.ninja" ]; then
    CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build_dir" -G Ninja -DTAVRIN_FUZZ=ON -DTAVRIN_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
}

# Builds what is named (ninja targets) unless the caller built already.
build() {
  [ -z "${TAVRIN_FUZZ_NO_BUILD:-}" ] || return 0
  configure
  ninja -C "$build_dir" "$@"
}

known() {
  [ -d "$root/tests/fuzz/corpus/$1" ] || { echo "unknown fuzz target '$1' (see: scripts/fuzz.sh list)" >&2; exit 2; }
}

binary() {
  echo "$(cd "$build_dir" && pwd)/tests/fuzz/${1}_fuzz"
}

# A fault's stack names functions and lines.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"
fi
# Each round writes files; on a memory file system that costs no disk flushes.
[ -d /dev/shm ] && export TMPDIR=/dev/shm

replay() {
  local target="$1" program
  program="$(binary "$target")"
  # Every input once, without fuzzing: a fault a kept input once showed
  # must not come back.
  (cd "$build_dir" && "$program" -rss_limit_mb=2048 -timeout=30 "$root/tests/fuzz/corpus/$target"/*) \
    >"$build_dir/replay-$target.log" 2>&1 || {
    tail -n 40 "$build_dir/replay-$target.log" >&2
    echo "replay of $target failed (log: $build_dir/replay-$target.log)" >&2
    return 1
  }
  echo "$target: replayed $(ls "$root/tests/fuzz/corpus/$target" | wc -l) inputs"
}

run() {
  local target="$1" seconds="$2" program findings status=0
  program="$(binary "$target")"
  findings="$(mktemp -d)"
  # The fuzzer writes a crashing input into the working directory: keep it
  # in the build directory, where a failed run leaves it for whoever looks.
  (cd "$build_dir" && "$program" "$findings" "$root/tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    ${TAVRIN_FUZZ_SEED:+-seed="$TAVRIN_FUZZ_SEED"}) || status=$?
  rm -rf "$findings"
  return "$status"
}

command="${1:-}"
case "$command" in
  build)
    build fuzzers
    ;;
  list)
    targets
    ;;
  replay)
    [ $# -eq 2 ] || usage
    if [ "$2" = all ]; then
      build fuzzers
      for target in $(targets); do replay "$target"; done
    else
      known "$2"
      build "$2_fuzz"
      replay "$2"
    fi
    ;;
  "" | -h | --help)
    usage
    ;;
  *)
    [ $# -eq 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || usage
    if [ "$command" = all ]; then
      build fuzzers
      for target in $(targets); do run "$target" "$2"; done
    else
      known "$command"
      build "${command}_fuzz"
      run "$command" "$2"
    fi
    ;;
esac
