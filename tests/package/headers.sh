#!/bin/sh
# SPDX-License-Identifier: MIT
# The public headers as a C89 program sees them: each one alone, compiled
# with -std=c89 -pedantic and warnings as errors. Then the stop a program
# built for anything but 32-bit x86 meets. $1: the C compiler, $2: the
# headers, $3: the generated headers (version.h).
set -eu
cc=$1 t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
for h in "$2"/coffer/*.h "$3"/coffer/version.h; do
  printf '#include <coffer/%s>\nint main(void) { return 0; }\n' "$(basename "$h")" >"$t/c89.c"
  "$cc" -m32 -std=c89 -pedantic -Wall -Wextra -Werror -I"$2" -I"$3" -fsyntax-only "$t/c89.c" ||
    { echo "$(basename "$h") is not C89"; exit 1; }
done
if "$cc" -m64 -I"$2" -I"$3" -fsyntax-only "$t/c89.c" 2>"$t/err"; then
  echo "a 64-bit compile of the headers passed"; exit 1
fi
grep -q "coffer is a 32-bit x86 library" "$t/err" || { cat "$t/err"; exit 1; }
echo "headers: C89-clean, and refused for a 64-bit target"
