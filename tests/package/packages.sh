#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian packages as an administrator and a programmer meet them: built
# by scripts/package.sh from the sources $1, free of lintian errors and
# warnings, installed with apt-get; then the consumer built against them the
# plain way (pkg-config, find_package, no environment) and run, the manual
# pages found; last, purged, leaving no file or folder of theirs. Needs root
# for apt-get: exits 77 (skipped) without. $2: the C compiler.
set -eu
src=$1 cc=$2 here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "packages: apt-get needs root; skipped"; exit 77; }
pkgs="lib32coffer1 lib32coffer-platform1 lib32coffer-dev coffer-tools"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
"$src/scripts/package.sh" "$t/deb" >/dev/null
lintian --fail-on error,warning "$t/deb"/*.deb "$t/deb"/*.changes >"$t/lintian" 2>&1 ||
  { cat "$t/lintian"; exit 1; }
debs=$(for p in $pkgs; do echo "$t/deb/${p}_"*.deb; done)
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $debs >"$t/apt.log" 2>&1 || { cat "$t/apt.log"; exit 1; }
# shellcheck disable=SC2086
dpkg -L $pkgs | sort -u >"$t/files"

# Nothing but the compiler's own search paths and the system's pkg-config.
"$cc" -m32 -Wall -Werror "$here/consumer/main.c" $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs coffer) -o "$t/pc"
env -i "$t/pc"
env -u CMAKE_PREFIX_PATH cmake -S "$here/consumer" -B "$t/cmake" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS=-m32 \
  -DCMAKE_EXE_LINKER_FLAGS=-m32 >/dev/null
cmake --build "$t/cmake" >/dev/null
env -i "$t/cmake/consumer"
man -w 3 RBT_Insert >/dev/null && man -w 3 RBT_GetKey >/dev/null && man -w coffer-inspect >/dev/null &&
  man -w 7 coffer >/dev/null
coffer-inspect --version

# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $pkgs >"$t/apt.log" 2>&1 || { cat "$t/apt.log"; exit 1; }
# A file left is a failure; so is a folder no other package owns.
left=0
while IFS= read -r f; do
  [ "$f" != /. ] || continue
  [ -e "$f" ] || [ -L "$f" ] || continue
  if [ -d "$f" ] && [ ! -L "$f" ] && dpkg -S "$f" >/dev/null 2>&1; then continue; fi
  echo "left after the purge: $f"
  left=1
done <"$t/files"
[ $left = 0 ]
echo "packages: lintian clean, installed, consumer built with pkg-config and find_package, purged without a trace"
