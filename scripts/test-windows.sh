#!/usr/bin/env bash
# Builds the Windows executable and its tests (scripts/build-windows.sh) and
# runs them under wine:
# - the GoogleTest suite, all of it as on an English host (OEM 437, ANSI
#   1252), then the tests that depend on the code pages again as on a Russian
#   host (866, 1251). Wine takes the Russian code pages from LC_ALL; without a
#   generated glibc ru_RU locale it then cannot map non-ASCII file names,
#   which is why the whole suite runs under the machine's own UTF-8 locale;
# - the end-to-end tests of mcp-tavrin.exe (tests/e2e/windows), driven from
#   Linux with the official MCP client. Given the Linux build's executable in
#   TAVRIN_BIN, they also compare the two builds' tool lists.
# Needs what scripts/deps.sh test installs.
#   scripts/test-windows.sh [build dir]         builds, then runs every part
#   scripts/test-windows.sh <build dir> <part>  runs one part of an existing
#                                               build, nothing is built
# The parts, which the test suite runs as tests of their own beside the Linux
# ones: prefix (makes the wine prefix the others share), unit, unit-ru, and
# e2e:<file> (one file of tests/e2e/windows).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"
part="${2:-all}"
wine=/usr/lib/wine/wine64

command -v "$wine" >/dev/null || { echo "missing: $wine (scripts/deps.sh test installs it)" >&2; exit 2; }
# Wine makes windows only on a display; the window probes' tests need real
# ones, so without a display the run goes onto a virtual one. Parts run side
# by side, each with its own server: their searches for a free display
# number start apart, so two starting at once do not pick the same one.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  case "$part" in
    unit) first_display=110 ;;
    unit-ru) first_display=130 ;;
    e2e:*) first_display=$((150 + $(printf '%s' "$part" | cksum | cut -d' ' -f1) % 40 * 5)) ;;
    *) first_display=100 ;;
  esac
  exec xvfb-run -a -n "$first_display" "$0" "$@"
fi
[ "$part" != all ] || "$root/scripts/build-windows.sh" "$build"
build="$(cd "$build" && pwd)"

# A prefix of its own, so the tests depend on nothing in the user's ~/.wine;
# its first creation takes a while (about 20 s), later runs reuse it.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export TAVRIN_WINE="$wine"
export TAVRIN_WINDOWS_EXE="$build/mcp-tavrin.exe"

# Unit test cases whose expectations are Linux's own: Linux paths, program
# names and command-line tools (sha256sum, python3, a shell
# pipeline), errno, POSIX permission bits, and symbolic links, which wine
# does not make.
linux_only_cases=(
  'VersionTest.DescribeFillsEveryKeyInOrderAndTheBlockShowsThem'
  'VersionTest.Sha256OfFilesMatchesTheReference'
  'VersionTest.SelfExecutableIsThisProgram'
  'SettingsTest.LoadsNormalisesAndRejectsAsDocumented'
  'SettingsTest.ExpansionLeavesWhatIsNoReferenceAsWritten'
  'SecretStoreTest.FailedWriteLeavesTheStoreAsItWas'
  'ProcessCommonTest.RunOutputJoinsDecodesTrimsAndKeepsTheLastCharacters'
  'OnecConfigs.RegistrationRewritesTheListFormAndKeepsEveryOtherKey'
  'OnecConfigs.AHandWrittenFileKeepsItsDataThroughARegistration'
  'KeyBackendsTest.RecipeCommandPrintsAValidKey'
  'FsQueryTest.AnswersWithoutThrowingWhenAPathCannotBeExamined'
  'ErrorsTest.LastOsErrorReadsErrnoAsItIsLeft'
)
windows_cases="*-$(IFS=:; echo "${linux_only_cases[*]}")"
russian_cases='WindowsConsoleText*:WindowsRun.DecodesEachStreamOnItsOwn:WindowsNetstat*:ErrorsWindowsTest.SystemText*:ConsoleWindows*'

status=0
run_suite() {
  local title="$1" filter="$2"
  shift 2
  echo "== windows_tests under wine, $title, filter $filter"
  env "$@" timeout 900 "$wine" "$build/bin/windows_tests.exe" --gtest_filter="$filter" || status=1
}
run_e2e() {
  echo "== mcp-tavrin.exe end to end under wine: ${1:-every file}"
  if ! command -v node >/dev/null; then
    echo "node is missing: the end-to-end tests of the Windows executable are not run" >&2
    status=1
    return
  fi
  local files=(windows/)
  [ -z "${1:-}" ] || files=("windows/$1")
  (cd "$root/tests/e2e" && LANG=C.UTF-8 timeout 900 node --test --test-concurrency=1 --test-reporter=spec "${files[@]}") || status=1
}
make_prefix() {
  # The first start of a prefix makes it (about 20 s); later ones reuse it.
  "$wine" wineboot -i >/dev/null 2>&1 || { echo "wine could not make its prefix at $WINEPREFIX" >&2; status=1; }
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
}

case "$part" in
  all)
    make_prefix
    run_suite "English host" "$windows_cases" -u LC_ALL LANG=C.UTF-8
    run_suite "Russian host" "$russian_cases" LC_ALL=ru_RU.UTF-8
    run_e2e
    # Let the prefix's wineserver go, so nothing of the run stays behind.
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    ;;
  prefix) make_prefix ;;
  unit) run_suite "English host" "$windows_cases" -u LC_ALL LANG=C.UTF-8 ;;
  unit-ru) run_suite "Russian host" "$russian_cases" LC_ALL=ru_RU.UTF-8 ;;
  e2e:*) run_e2e "${part#e2e:}" ;;
  *) echo "unknown part: $part (prefix, unit, unit-ru, e2e:<file>)" >&2; exit 2 ;;
esac
exit "$status"
