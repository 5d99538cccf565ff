#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, testing and packaging coffer needs on Debian 12
# (run as root): the 32-bit toolchain, the GoogleTest sources, CMake and
# make, binutils (readelf), Doxygen for the manual pages, pkg-config for the
# consumer tests, abigail-tools (abidw, abidiff) for the ABI test, for the
# fuzz targets clang with its sanitizer and libFuzzer runtimes (i386
# included), clang-format for the style check, and for the Debian packages
# dpkg-dev, debhelper, lintian and man-db (man -w finds the installed
# pages), and for the region heap's benchmark alone the Boost headers
# (Boost.Interprocess, to compare with). Does nothing when all are there.
set -euo pipefail
packages=(g++-multilib googletest cmake make binutils doxygen pkg-config abigail-tools clang
  libclang-rt-14-dev clang-format dpkg-dev debhelper lintian man-db libboost-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
