#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once normally, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Both replay the fuzzers' kept inputs;
# with YV_FUZZ_SECONDS=N each fuzzer also explores for N seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
# No test needs the load tool or the benchmarks: scripts/build.sh alone builds them.
bash scripts/build.sh build -DYV_WERROR=ON -DYV_BENCHMARKS=OFF -DYV_LOAD_TOOL=OFF
# Most tests wait on sockets, timers and terminals far more than they compute: two per
# core keep the cores busy.
jobs=$(($(nproc) * 2))
(cd build && ctest --output-on-failure -j"$jobs")
if [ "${YV_SKIP_SANITIZERS:-0}" != 1 ]; then
  # -O1 and line tables only: the instrumented build compiles much faster, and the
  # sanitizers' reports still name the lines.
  bash scripts/build.sh build-sanitize -DYV_SANITIZE=ON -DYV_BENCHMARKS=OFF -DYV_LOAD_TOOL=OFF -DYV_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
  (cd build-sanitize && ctest --output-on-failure -j"$jobs")
fi
if [ "${YV_FUZZ_SECONDS:-0}" -gt 0 ]; then
  bash scripts/fuzz.sh "$YV_FUZZ_SECONDS"
fi
