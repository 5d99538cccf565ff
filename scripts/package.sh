#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds coffer's Debian packages (debian/ in this tree) with
# dpkg-buildpackage, from a copy of the sources so that this tree stays as
# it is: the tracked files and any new ones not ignored, as they are now.
# Installs what is missing first. The packages, their .changes and the
# build log go to the folder given (default build-deb/):
#   lib32coffer1, lib32coffer-platform1, lib32coffer-dev, coffer-tools
# Install them with apt-get install ./build-deb/*.deb (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
out=$(mkdir -p "${1:-build-deb}" && cd "${1:-build-deb}" && pwd)
version=$(dpkg-parsechangelog -S Version)
src=$out/coffer-$version
rm -rf "$src" "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
    xargs -0 cp --parents -t "$src"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$src"
fi
cd "$src"
echo "building the packages in $out (log: $out/build.log)"
if ! dpkg-buildpackage -us -uc -b -j2 >"$out/build.log" 2>&1; then
  tail -n 60 "$out/build.log"
  exit 1
fi
cd "$out"
rm -rf "$src"
ls -1 "$out"/*.deb "$out"/*.changes
