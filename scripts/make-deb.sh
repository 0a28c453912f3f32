#!/usr/bin/env bash
# Packs a Linux mcp-tavrin executable as a Debian package.
#   scripts/make-deb.sh <executable> <version> <output dir>
# Writes <output dir>/mcp-tavrin_<version>_amd64.deb (a "-" in the version
# becomes "~", so 1.0.0-rc1 sorts before 1.0.0 as it should). The libraries
# it links come from dpkg-shlibdeps; the programs it runs (ss, ps, git,
# Python) are named in Depends and Recommends.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -eq 3 ] || { echo "usage: scripts/make-deb.sh <executable> <version> <output dir>" >&2; exit 2; }
executable="$1" version="${2//-/\~}" output="$3"
package=mcp-tavrin
arch="$(dpkg --print-architecture)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
install -d "$tree/DEBIAN" "$tree/usr/bin" "$tree/usr/share/doc/$package" "$tree/usr/share/man/man1"
install -m 0755 "$executable" "$tree/usr/bin/$package"
install -m 0644 "$root/packaging/deb/copyright" "$tree/usr/share/doc/$package/copyright"
# Dates from the last commit, so the same tree packs to the same bytes.
date="$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -R)"
export SOURCE_DATE_EPOCH="$(date -d "$date" +%s)"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$root/packaging/deb/changelog.in" |
  gzip -9n > "$tree/usr/share/doc/$package/changelog.gz"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -d "$date" +%Y-%m-%d)/" "$root/packaging/deb/$package.1" |
  gzip -9n > "$tree/usr/share/man/man1/$package.1.gz"
chmod 0644 "$tree/usr/share/doc/$package/changelog.gz" "$tree/usr/share/man/man1/$package.1.gz"

# dpkg-shlibdeps wants a source package around the binary it reads.
mkdir -p "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" > "$work/debian/control"
libraries="$(cd "$work" && dpkg-shlibdeps -O "tree/usr/bin/$package" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$libraries" ] || { echo "make-deb: dpkg-shlibdeps found no libraries for $executable" >&2; exit 1; }
rm -rf "$work/debian"

size="$(du -k -s --apparent-size "$tree/usr" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@LIBRARIES@/$libraries/" \
  "$root/packaging/deb/control.in" > "$tree/DEBIAN/control"
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
mkdir -p "$output"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$output/${package}_${version}_${arch}.deb" >/dev/null
echo "$output/${package}_${version}_${arch}.deb"
