#!/usr/bin/env bash
# Builds a wheelhouse from which the stand-in stack servers install with no
# package index: wheels of the stand-ins and of their shared kit, built
# offline from these trees, plus the setuptools and wheel wheels Debian ships
# (python3-setuptools-whl, python3-wheel-whl), which pip needs to build an
# editable install in a fresh virtual environment.
#   tests/fakes/servers/build_wheelhouse.sh <out dir>
# Needs Debian's python3-pip, python3-setuptools and python3-wheel.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <out dir>" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# pip builds a local tree in place (build/, *.egg-info): build copies, so the
# source trees stay as they are in git.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for tree in kit onec rowline syntax connector; do
  cp -r "$here/$tree" "$work/$tree"
  /usr/bin/python3 -m pip wheel --quiet --no-index --no-deps --no-build-isolation \
    --disable-pip-version-check --wheel-dir "$out" "$work/$tree"
done
for shipped in setuptools wheel; do
  found=(/usr/share/python-wheels/"$shipped"-*.whl)
  [ -e "${found[0]}" ] || { echo "$0: no $shipped wheel in /usr/share/python-wheels" >&2; exit 1; }
  cp "${found[@]}" "$out/"
done
