#!/usr/bin/env bash
# Makes a release of mcp-tavrin: a directory laid out as the release host the
# program installs and updates from.
#
#   scripts/release.sh <version> [options]
#
#   --out DIR           put the release in DIR/<version> (default: dist/<version>)
#   --linux-exe FILE    ship this Linux build instead of building one
#   --windows-exe FILE  ship this Windows build instead of building one
#   --only PLATFORM     only linux, or only windows
#   --allow-dirty       release from a tree with uncommitted changes
#   --no-lintian        skip the check of the Debian package
#
# What it writes into <out>/<version>/:
#   bin/mcp-tavrin-linux-x64, bin/mcp-tavrin-win-amd64.exe
#   bin/manifest.json       the release manifest the installer and
#                           `update --self` read: each executable with its
#                           sha256 and version
#   mcp-tavrin_<version>_amd64.deb
#   SHA256SUMS              every other file's digest, for `sha256sum -c`
#
# Builds happen in their own directories (build/release-linux,
# build/release-windows) from the committed tree; the version is then stamped
# into each executable (scripts/stamp-version.py), so an executable given
# with --linux-exe or --windows-exe (the one the suite tested) ships as it is,
# bar its version. Serve <out>/<version> as the release host's root.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() { sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
die() { echo "release: $*" >&2; exit 1; }

[ $# -ge 1 ] || usage
version="$1"; shift
out="$root/dist" linux_exe="" windows_exe="" only="" allow_dirty=0 lintian=1
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="${2:?--out needs a directory}"; shift 2 ;;
    --linux-exe) linux_exe="${2:?--linux-exe needs a file}"; shift 2 ;;
    --windows-exe) windows_exe="${2:?--windows-exe needs a file}"; shift 2 ;;
    --only) only="${2:?--only needs linux or windows}"; shift 2 ;;
    --allow-dirty) allow_dirty=1; shift ;;
    --no-lintian) lintian=0; shift ;;
    *) usage ;;
  esac
done
case "$only" in ""|linux|windows) ;; *) die "--only takes linux or windows, not '$only'" ;; esac
want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

# The version goes into file names, a manifest and a package: only the
# characters a version needs (the executables hold at most 64 of them).
[[ "$version" =~ ^[0-9][0-9A-Za-z.+~-]*$ ]] && [ ${#version} -le 64 ] ||
  die "version '$version': start with a digit; then up to 64 letters, digits and . + ~ -"

if [ "$allow_dirty" = 0 ] && [ -n "$(git -C "$root" status --porcelain 2>/dev/null)" ]; then
  die "the tree has uncommitted changes (commit them, or pass --allow-dirty for a trial release)"
fi

target="$out/$version"
[ ! -e "$target" ] || die "$target already exists; a release is never overwritten"
# Everything is made beside the target and moved into place at the end, so a
# failed run leaves no half release behind.
mkdir -p "$out"
staging="$(mktemp -d "$out/.$version.XXXXXX")"
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging/bin"

if want linux && [ -z "$linux_exe" ]; then
  echo "# building the Linux executable" >&2
  cmake -S "$root" -B "$root/build/release-linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$root/build/release-linux" mcp-tavrin >&2
  linux_exe="$root/build/release-linux/mcp-tavrin"
fi
if want windows && [ -z "$windows_exe" ]; then
  echo "# building the Windows executable" >&2
  "$root/scripts/build-windows.sh" "$root/build/release-windows" mcp-tavrin >&2
  windows_exe="$root/build/release-windows/mcp-tavrin.exe"
fi

stamp() { python3 "$root/scripts/stamp-version.py" "$1" "$version" "$2"; }
if want linux; then
  [ -f "$linux_exe" ] || die "no Linux executable at $linux_exe"
  # The symbol table is of no use to an operator and triples the size.
  strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$staging/bin/.linux-unstamped" "$linux_exe"
  stamp "$staging/bin/.linux-unstamped" "$staging/bin/mcp-tavrin-linux-x64"
  rm "$staging/bin/.linux-unstamped"
  chmod 0755 "$staging/bin/mcp-tavrin-linux-x64"
fi
if want windows; then
  [ -f "$windows_exe" ] || die "no Windows executable at $windows_exe"
  stamp "$windows_exe" "$staging/bin/mcp-tavrin-win-amd64.exe"
  chmod 0644 "$staging/bin/mcp-tavrin-win-amd64.exe"
fi

# The manifest: references relative to bin/, where the manifest lies.
python3 - "$staging/bin" "$version" <<'PY'
import hashlib, json, os, sys
directory, version = sys.argv[1], sys.argv[2]
builds = {"linux-x64": "mcp-tavrin-linux-x64", "win-amd64": "mcp-tavrin-win-amd64.exe"}
tavrin = {}
for platform, name in builds.items():
    path = os.path.join(directory, name)
    if os.path.exists(path):
        with open(path, "rb") as f:
            tavrin[platform] = {"url": name, "sha256": hashlib.sha256(f.read()).hexdigest(), "version": version}
with open(os.path.join(directory, "manifest.json"), "w", encoding="utf-8") as f:
    json.dump({"schema": 1, "tavrin": tavrin}, f, indent=2)
    f.write("\n")
PY

if want linux; then
  "$root/scripts/make-deb.sh" "$staging/bin/mcp-tavrin-linux-x64" "$version" "$staging" >&2
  if [ "$lintian" = 1 ]; then
    command -v lintian >/dev/null || die "lintian is not installed (scripts/deps.sh test installs it; --no-lintian skips the check)"
    lintian --fail-on error,warning "$staging"/mcp-tavrin_*.deb >&2 || die "lintian found faults in the package"
  fi
fi

(cd "$staging" && find . -type f ! -name SHA256SUMS ! -name '.*' -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum > SHA256SUMS)
mv "$staging" "$target"
trap - EXIT
chmod 0755 "$target"
echo "$target"
