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
#   scripts/test-windows.sh [build dir]      (default: build-windows)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"
wine=/usr/lib/wine/wine64

command -v "$wine" >/dev/null || { echo "missing: $wine (scripts/deps.sh test installs it)" >&2; exit 2; }
# Wine makes windows only on a display; the window probes' tests need real
# ones, so without a display the whole run goes onto a virtual one.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a "$0" "$@"
fi
"$root/scripts/build-windows.sh" "$build"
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

status=0
run_suite() {
  local title="$1" filter="$2"
  shift 2
  echo "== windows_tests under wine, $title, filter $filter"
  env "$@" timeout 900 "$wine" "$build/bin/windows_tests.exe" --gtest_filter="$filter" || status=1
}
run_suite "English host" "$windows_cases" -u LC_ALL LANG=C.UTF-8
run_suite "Russian host" 'WindowsConsoleText*:WindowsRun.DecodesEachStreamOnItsOwn:WindowsNetstat*:ErrorsWindowsTest.SystemText*:ConsoleWindows*' LC_ALL=ru_RU.UTF-8

echo "== mcp-tavrin.exe end to end under wine"
if command -v node >/dev/null; then
  (cd "$root/tests/e2e" && LANG=C.UTF-8 timeout 900 node --test --test-concurrency=1 --test-reporter=spec windows/) || status=1
else
  echo "node is missing: the end-to-end tests of the Windows executable are not run" >&2
  status=1
fi

# Let the prefix's wineserver go, so nothing of the run stays behind.
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
exit "$status"
