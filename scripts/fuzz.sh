#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, ASan, UBSan) and runs each for a bounded time:
#   bash scripts/fuzz.sh [seconds-per-target]     (default 30)
# Each target first replays its kept crash inputs (fuzz/regressions/<target>), then
# explores from the corpus in fuzz/corpus/<target>; new inputs go to a scratch folder.
# A crash input stays in that folder (named at the end); YV_FUZZ_SAVE=1 also copies it
# into fuzz/regressions/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bash scripts/install-deps.sh
CXX=clang++ CC=clang cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYV_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"
scratch=$(mktemp -d)
status=0
trap '[ "$status" = 0 ] && rm -rf "$scratch"' EXIT
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  echo "== fuzzing $name for ${seconds}s"
  if [ -d "fuzz/regressions/$name" ] && [ -n "$(ls -A "fuzz/regressions/$name")" ]; then
    "$target" "fuzz/regressions/$name"/* >"$scratch/$name-regressions.log" 2>&1 || { tail -40 "$scratch/$name-regressions.log"; status=1; }
  fi
  mkdir -p "$scratch/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$scratch/" "$scratch/$name" "${seeds[@]}" >"$scratch/$name.log" 2>&1; then
    tail -60 "$scratch/$name.log"
    echo "fuzz target $name failed; crash input:" "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* 2>/dev/null || true
    if [ "${YV_FUZZ_SAVE:-0}" = 1 ]; then
      mkdir -p fuzz/regressions/"$name"
      cp "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* fuzz/regressions/"$name"/ 2>/dev/null || true
    fi
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$scratch/$name.log" | tail -2
  fi
done
exit $status
