#!/usr/bin/env bash
# Builds the libraries the Windows executable needs compiled (today yaml-cpp)
# from their Debian source packages with the mingw-w64 toolchain, as static
# libraries installed under <build dir>/deps/<library>. What is there already
# is kept: a second build of the Windows tree does not rebuild them. Needs a
# deb-src entry for apt (scripts/deps.sh test adds one) and dpkg-dev.
#   scripts/windows-deps.sh <windows build dir>
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -eq 1 ] || { echo "usage: scripts/windows-deps.sh <windows build dir>" >&2; exit 2; }
deps="$(mkdir -p "$1/deps" && cd "$1/deps" && pwd)"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# Unpacks a Debian source package (with Debian's patches applied) under
# deps/src and prints the directory it went to.
unpack_source() {
  local package="$1"
  local sources="$deps/src/$package"
  if [ ! -f "$sources/.unpacked" ]; then
    rm -rf "$sources"
    mkdir -p "$sources"
    (cd "$sources" && apt-get source -qq "$package" >/dev/null 2>&1) || {
      echo "apt-get source $package failed: is there a deb-src entry (scripts/deps.sh test adds one)?" >&2
      exit 1
    }
    touch "$sources/.unpacked"
  fi
  find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1
}

# Configures, builds and installs one CMake project for Windows, statically.
build_static() {
  local name="$1" source="$2"
  shift 2
  cmake -S "$source" -B "$deps/build/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps/$name" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  ninja -C "$deps/build/$name" install >/dev/null
}

if [ ! -f "$deps/yaml-cpp/lib/libyaml-cpp.a" ]; then
  echo "# building yaml-cpp for Windows from its Debian source package" >&2
  source_dir="$(unpack_source yaml-cpp)"
  build_static yaml-cpp "$source_dir" \
    -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=ON -DYAML_CPP_INSTALL=ON
fi
