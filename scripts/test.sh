#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors (the
# Linux build with the benchmarks, mcp-tavrin.exe and the fuzzer), and runs
# every test: unit tests, the Python round trips, the end-to-end tests with
# the official MCP client and conformance suite, the Windows build's tests
# under wine and the fuzz targets (a replay of each corpus and a short run). Ends with how long each phase and
# each group of tests took, then CTest's verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build_dir="${TAVRIN_BUILD_DIR:-build}"

phase_names=()
phase_seconds=()
# Runs one phase and records its wall time; a failing phase stops the run,
# after the times so far.
phase() {
  local name="$1"
  shift
  echo "## $name" >&2
  local started=$SECONDS status=0
  "$@" || status=$?
  phase_names+=("$name")
  phase_seconds+=($((SECONDS - started)))
  if [ "$status" -ne 0 ]; then
    summary
    echo "## $name failed (exit status $status)" >&2
    exit "$status"
  fi
}

summary() {
  echo
  echo "== time per phase (wall seconds)"
  local i
  for i in "${!phase_names[@]}"; do
    printf '  %-22s %6d\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
  done
  if [ -n "${tests_seconds:-}" ]; then
    printf '  %-22s %6d\n' "tests (ctest)" "$tests_seconds"
    echo "== time per group of tests (seconds, summed over tests that ran side by side)"
    sed -n '/^Label Time Summary:/,/^$/p' "$ctest_log" | sed '1d;/^$/d;s/^/  /'
  fi
  printf '  %-22s %6d\n' "total" "$SECONDS"
}

linux_build() {
  # Configured every time with the tests on: the build directory may have
  # been made by scripts/serve.sh, which leaves them out.
  cmake -S . -B "$build_dir" -G Ninja -DTAVRIN_TESTS=ON -DTAVRIN_BENCH=ON >/dev/null
  TAVRIN_BUILD_DIR="$build_dir" scripts/build.sh
}

windows_build() {
  scripts/build-windows.sh "$windows_dir"
}

fuzz_build() {
  TAVRIN_FUZZ_BUILD_DIR="$build_dir/fuzz" scripts/fuzz.sh build
}

phase packages scripts/deps.sh test
phase "linux build" linux_build
windows_dir="$(cd "$build_dir" && pwd)/windows"
mkdir -p "$windows_dir"
# The Windows executable is built here too, so a change that breaks it fails
# the run even before its tests under wine do.
phase "windows libraries" scripts/windows-deps.sh "$windows_dir" >/dev/null
phase "windows build" windows_build
if command -v clang++-16 >/dev/null; then
  phase "fuzz build" fuzz_build
fi

ctest_log="$(mktemp)"
trap 'rm -f "$ctest_log"' EXIT
started=$SECONDS
status=0
# The longest tests (the Windows suite, the fuzzer, the real installs) are
# started first, so the short ones fill the time beside them.
(cd "$build_dir" && ctest --output-on-failure --timeout 900 -j "${TAVRIN_TEST_JOBS:-$(nproc)}") 2>&1 |
  tee "$ctest_log" || status=$?
tests_seconds=$((SECONDS - started))
summary
# CTest's verdict last, so the final lines say whether everything passed.
echo
sed -n '/tests passed, /,$p' "$ctest_log" | sed '/^Label Time Summary:/,/^$/d'
exit "$status"
