#!/usr/bin/env bash
# Installs what building and testing mcp-tavrin needs on Debian: the build's
# libraries and tools, the reference implementations the tests compare
# against, and the npm packages of the end-to-end tests (from the lock file).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev nlohmann-json3-dev libyaml-cpp-dev libssl-dev
  libspdlog-dev libfmt-dev libcli11-dev libgtest-dev libgmock-dev googletest
  libsecret-1-dev
  python3 python3-yaml python3-cryptography
  iproute2 procps
  gnome-keyring dbus
  g++-mingw-w64-x86-64 wine64
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "# installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "${1:-}" = "--with-npm" ] && command -v npm >/dev/null 2>&1; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
fi
