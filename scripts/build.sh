#!/usr/bin/env bash
# Installs what is missing and builds yarv into build/ (or the folder given as $1, with
# extra CMake options after it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
dir=${1:-build}
shift || true
# Line tables only: backtraces still name the lines, and the build takes a quarter less.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
# The client opens ./berry.pcf.gz; keep a copy beside the README so clients started here find it.
if [ "$dir" = build ] && [ -f build/berry.pcf.gz ]; then cp build/berry.pcf.gz berry.pcf.gz; fi
