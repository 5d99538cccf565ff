#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every fuzz target, tests/fuzz/*_fuzz.cpp, with clang, libFuzzer and
# the address and undefined-behaviour sanitizers (the project's COFFER_FUZZ
# build), and runs each for the given number of seconds (default 60) from
# its corpus, tests/fuzz/corpus/<target>. Inputs that add coverage go to
# build-fuzz/corpus/<target>, leaving the committed corpus as it is; a crash
# is saved under build-fuzz/crashes and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
cmake -S . -B "$out" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE= \
  -DCMAKE_C_FLAGS="-m32 -O1 -g" -DCMAKE_CXX_FLAGS="-m32 -O1 -g -fsanitize=fuzzer-no-link" \
  -DCOFFER_FUZZ=ON -DCOFFER_SANITIZE=ON -DCOFFER_WERROR=ON -DCOFFER_TESTS=OFF \
  -DCOFFER_EXAMPLES=OFF -DCOFFER_BENCH=OFF -DCOFFER_TOOLS=ON >/dev/null
targets=()
for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$out" -j"$(nproc)" --target "${targets[@]}" >/dev/null
mkdir -p "$out/crashes"
for name in "${targets[@]}"; do
  echo "== $name: ${seconds}s"
  mkdir -p "$out/corpus/$name" "tests/fuzz/corpus/$name"
  status=0
  "$out/tests/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/$name-" "$out/corpus/$name" "tests/fuzz/corpus/$name" \
    >"$out/$name.log" 2>&1 || status=$?
  grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec)" \
    "$out/$name.log" || true
  if ((status)); then
    tail -n 40 "$out/$name.log"
    exit "$status"
  fi
done
