#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once normally, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzzer for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)")
if [ "${YV_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/build.sh build-sanitize -DYV_SANITIZE=ON -DYV_BENCHMARKS=OFF
  (cd build-sanitize && ctest --output-on-failure -j"$(nproc)")
fi
if [ "${YV_SKIP_FUZZ:-0}" != 1 ]; then
  bash scripts/fuzz.sh "${YV_FUZZ_SECONDS:-30}"
fi
