#!/usr/bin/env bash
# Builds the libraries the Windows executable needs compiled (yaml-cpp,
# libarchive, SQLite) from their Debian source packages with the mingw-w64
# toolchain, as static libraries under <deps>/<library>, and prints <deps>.
#
# <deps> is a cache outside the clone, shared by every clone and build tree on
# this machine: ${TAVRIN_CACHE_DIR:-~/.cache/mcp-tavrin}/windows-deps/<key>,
# where the key is a digest of what the libraries are built from (the source
# packages' versions, the cross compiler's and zlib's versions, this script).
# A key that is missing is built into a temporary sibling and renamed into
# place when complete, so an interrupted build never leaves a half cache and
# a stale one is simply not used. Where no cache directory can be made, the
# libraries go to <windows build dir>/deps as before. Needs a deb-src entry
# for apt (scripts/deps.sh test adds one) and dpkg-dev.
#   scripts/windows-deps.sh <windows build dir>
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -eq 1 ] || { echo "usage: scripts/windows-deps.sh <windows build dir>" >&2; exit 2; }
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
libraries=(yaml-cpp libarchive sqlite3)

cache_key() {
  {
    for package in "${libraries[@]}"; do
      echo "$package $(apt-cache showsrc --only-source "$package" 2>/dev/null | awk '/^Version:/ {print $2; exit}')"
    done
    x86_64-w64-mingw32-gcc-posix -dumpfullversion
    dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev 2>/dev/null || true
    cat "$root/scripts/windows-deps.sh" "$toolchain"
  } | sha256sum | cut -c1-16
}

cache_root="${TAVRIN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/mcp-tavrin}/windows-deps"
if mkdir -p "$cache_root" 2>/dev/null && [ -w "$cache_root" ]; then
  final="$cache_root/$(cache_key)"
  if [ -f "$final/.complete" ]; then
    echo "$final"
    exit 0
  fi
  deps="$cache_root/.building-$$"
  rm -rf "$deps"
  trap 'rm -rf "$deps"' EXIT
else
  final=""
  deps="$(mkdir -p "$1/deps" && cd "$1/deps" && pwd)"
fi
mkdir -p "$deps"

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

# libarchive with zlib from mingw-w64's own (libz-mingw-w64-dev): tar, tar.gz
# and zip, which is what release artifacts for Windows come as. Without
# bzip2 and xz libraries a .tar.bz2 or .tar.xz is refused with libarchive's
# own message there. zlib is linked statically (its import library would
# make libarchive expect the DLL).
if [ ! -f "$deps/libarchive/lib/libarchive.a" ] && [ ! -f "$deps/libarchive/lib/libarchive_static.a" ]; then
  echo "# building libarchive for Windows from its Debian source package" >&2
  source_dir="$(unpack_source libarchive)"
  build_static libarchive "$source_dir" \
    -DENABLE_ZLIB=ON -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DENABLE_BZip2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF -DENABLE_TEST=OFF \
    -DENABLE_WERROR=OFF -DENABLE_INSTALL=ON
fi

# SQLite: the one-file source (sqlite3.c) is generated from Debian's source
# package with the host's compiler and tclsh, then compiled for Windows. Only
# the syntax server's index is read with it, so the library is built lean.
if [ ! -f "$deps/sqlite3/lib/libsqlite3.a" ]; then
  echo "# building SQLite for Windows from its Debian source package" >&2
  source_dir="$(unpack_source sqlite3)"
  generate="$deps/build/sqlite3-generate"
  rm -rf "$generate"
  mkdir -p "$generate"
  (cd "$generate" && "$source_dir/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null 2>&1)
  mkdir -p "$deps/sqlite3/lib" "$deps/sqlite3/include"
  x86_64-w64-mingw32-gcc -O2 -c "$generate/sqlite3.c" -o "$generate/sqlite3.o" \
    -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0
  x86_64-w64-mingw32-ar rcs "$deps/sqlite3/lib/libsqlite3.a" "$generate/sqlite3.o"
  cp "$generate/sqlite3.h" "$deps/sqlite3/include/"
fi

touch "$deps/.complete"
if [ -n "$final" ]; then
  # Another run may have finished the same key meanwhile: its copy is as good.
  if ! mv -T "$deps" "$final" 2>/dev/null; then
    [ -f "$final/.complete" ] || { echo "cannot place the Windows libraries at $final" >&2; exit 1; }
  fi
  trap - EXIT
  rm -rf "$deps"
  deps="$final"
fi
# What was built from the unpacked sources is not needed again.
rm -rf "$deps/src" "$deps/build"
echo "$deps"
