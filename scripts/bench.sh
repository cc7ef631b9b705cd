#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (all, or those whose name is given).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALITH_BENCH=ON >/dev/null
ninja -C build -j2
for bench in build/bench/*; do
  [[ -x $bench && -f $bench ]] || continue
  if [[ $# -gt 0 ]] && ! printf '%s\n' "$@" | grep -qx "$(basename "$bench")"; then continue; fi
  echo "== $(basename "$bench")"
  "$bench"
done
