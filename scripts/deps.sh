#!/usr/bin/env bash
# Installs the Debian packages mcp-tavrin needs, in two sets:
#   scripts/deps.sh serve         what building and running the server needs
#   scripts/deps.sh [test]        that, plus what the tests need (GoogleTest,
#                                 the reference implementations the tests
#                                 compare against, the Secret Service, the
#                                 mingw-w64 cross compiler and wine, node),
#                                 and then the end-to-end tests' npm packages
#                                 from the lock file
#   scripts/deps.sh --list SET    prints the packages of that set, one a line,
#                                 and installs nothing
# The serve set is kept small on purpose: the test tools are about 1 GB and
# a new user who only wants the server should not wait for them.
set -euo pipefail
cd "$(dirname "$0")/.."

serve_packages=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev nlohmann-json3-dev libyaml-cpp-dev libssl-dev
  libspdlog-dev libfmt-dev libcli11-dev libsecret-1-dev
  # Downloads from the release host; unpacking its archives; reading the
  # syntax server's SQLite index.
  libcurl4-openssl-dev libarchive-dev libsqlite3-dev
  # The server runs these: ss for listening sockets, ps and pgrep for
  # process trees, Python for the stack servers it starts, venv to give each
  # its own environment, git to fetch one from a repository.
  iproute2 procps python3 python3-venv git
)
test_packages=(
  libgtest-dev libgmock-dev googletest
  # Links the large test executables several times faster than GNU ld.
  lld
  python3-yaml python3-cryptography
  # The stand-in stack servers are installed for real, pip-installed from a
  # wheelhouse built offline (pip wheel, and the setuptools and wheel wheels
  # Debian ships); 7-Zip unpacks syntax's help file.
  python3-pip
  python3-wheel-whl
  p7zip-full
  gnome-keyring dbus
  g++-mingw-w64-x86-64 wine64
  # zlib for the Windows build of libarchive.
  libz-mingw-w64-dev
  # Wine makes real windows only on a display: the dialog tests of the
  # watched 1C runs get a virtual one.
  xvfb xauth
  # The Windows build compiles yaml-cpp, libarchive and SQLite from their
  # Debian source packages (SQLite's one-file source is generated with tclsh).
  dpkg-dev xz-utils tcl
  # The sandbox fuzzer: libFuzzer with a clang whose std::source_location works.
  clang-16 libclang-rt-16-dev
  # systemd-analyze checks the systemd units the program writes (no running
  # systemd needed).
  systemd
  # The release script's Debian package is checked as Debian checks one.
  lintian
)
command -v node >/dev/null 2>&1 || test_packages+=(nodejs npm)

usage() {
  echo "usage: scripts/deps.sh [serve|test] | --list serve|test" >&2
  exit 2
}

listing=false
if [ "${1:-}" = "--list" ]; then
  listing=true
  shift
fi
[ $# -le 1 ] || usage
set_name="${1:-test}"
case "$set_name" in
  serve) packages=("${serve_packages[@]}") ;;
  test) packages=("${serve_packages[@]}" "${test_packages[@]}") ;;
  *) usage ;;
esac
if $listing; then
  [ $# -eq 1 ] || usage
  printf '%s\n' "${packages[@]}"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "# installing: ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# `apt-get source` (scripts/windows-deps.sh) needs a source entry; when apt
# has none, Debian's main archive for this release is added as one.
deb_src_list=/etc/apt/sources.list.d/mcp-tavrin-deb-src.sources
if [ "$set_name" = "test" ] &&
   ! grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  echo "# adding a deb-src entry for Debian $codename: $deb_src_list" >&2
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $codename" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $SUDO tee "$deb_src_list" >/dev/null
  $SUDO apt-get update -qq
fi

if [ "$set_name" = "test" ] && command -v npm >/dev/null 2>&1; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
fi
