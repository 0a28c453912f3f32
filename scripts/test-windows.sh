#!/usr/bin/env bash
# Builds the Windows half of the host-process layer with mingw-w64 and runs
# its tests under wine: all of them as on an English host (OEM 437, ANSI
# 1252), then those that depend on the code pages again as on a Russian host
# (866, 1251). Wine takes the Russian code pages from LC_ALL; without a
# generated glibc ru_RU locale it then cannot map non-ASCII file names, which
# is why the whole suite runs under the machine's own UTF-8 locale. Needs g++-mingw-w64-x86-64, wine64, cmake, ninja and
# the headers of googletest, libfmt, libspdlog and nlohmann-json.
#   scripts/test-windows.sh [build dir]      (default: build-windows)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"
wine=/usr/lib/wine/wine64

for tool in x86_64-w64-mingw32-g++-posix cmake ninja "$wine"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

cmake -S "$root/windows" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
ninja -C "$build"

# A prefix of its own, so the tests depend on nothing in the user's ~/.wine;
# its first creation takes a while (about 20 s), later runs reuse it.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

status=0
run_suite() {
  local title="$1" filter="$2"
  shift 2
  echo "== windows_tests under wine, $title, filter $filter"
  env "$@" timeout 900 "$wine" "$build/bin/windows_tests.exe" --gtest_filter="$filter" || status=1
}
run_suite "English host" '*' -u LC_ALL LANG=C.UTF-8
run_suite "Russian host" 'WindowsConsoleText*:WindowsRun.DecodesEachStreamOnItsOwn:WindowsNetstat*:ErrorsWindowsTest.SystemText*' LC_ALL=ru_RU.UTF-8
# Let the prefix's wineserver go, so nothing of the run stays behind.
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
exit "$status"
